// Templates of the server object (slot 25).
#include "server/quenlix.h"
#include "server/web/templates/template.h"

ITemplate* Quenlix::NewTemplate(const std::string& file)  // 25
{
	return new CTemplate(file, [this](const std::string& message, int level) { Log(message, level); });
}
