// Archive: placeholder.
