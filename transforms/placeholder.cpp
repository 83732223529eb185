// Transforms: placeholder translation unit until the filters land.
