/* The shared object of a library's link check holds nothing of its own. */
typedef int wendro_link_check_unit;
