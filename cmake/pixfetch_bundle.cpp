// Anchor for the bundled network library; its objects come from the folders.
