// Server objects for the host-core tests. Like the one of Server, they are
// never destroyed: the host keeps what plug-ins register and never releases
// it, so a destroyed server would only turn that into leak reports.
#pragma once

#include <vector>

#include "server/quenlix.h"

inline Quenlix& NewServer()
{
	static std::vector<Quenlix*>* kept = new std::vector<Quenlix*>;
	kept->push_back(new Quenlix);
	return *kept->back();
}
