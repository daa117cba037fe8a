// replaced by the server variants
