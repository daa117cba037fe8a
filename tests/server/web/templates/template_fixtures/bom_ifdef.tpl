#ifdef flag
flag set
#else
no flag
#endif
