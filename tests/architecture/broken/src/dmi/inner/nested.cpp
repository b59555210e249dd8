// A source in a folder inside a layer.
