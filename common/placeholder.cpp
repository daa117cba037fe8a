// replaced by the helper module
