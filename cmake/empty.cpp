// A layer without sources yet still builds as a library.
