// Model set: placeholder translation unit until the models land.
