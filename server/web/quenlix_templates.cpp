// Interim bodies: each is replaced by the real operation of its concern.
#include "../quenlix.h"

ITemplate* Quenlix::NewTemplate(const std::string&) { return {}; }  // 25
