// Plug-in libraries and plug-in kinds of the server object (slots 21, 22, 41,
// 57-60) and the unloading at stop.
#include "server/quenlix.h"

#include "server/plugins/plugin_table.h"

bool Quenlix::LoadPluginLibrary(const std::string& path)  // 21
{
	return plugins_->LoadLibrary(path);
}

bool Quenlix::UnloadPluginLibrary(const std::string& path)  // 22
{
	return plugins_->UnloadLibrary(path);
}

// The identifier comes from InstantiatePlugin, which takes a name registered through one of the
// two Register slots together with its parameters.
IPluginInstance* Quenlix::GetPluginInstance(THREAD_ID tid, PLUGIN_ID id)  // 41
{
	return plugins_->GetInstance(tid, id);
}

bool Quenlix::RegisterPerThreadPlugin(IPluginFactory* factory, const std::string& name)  // 57
{
	return plugins_->RegisterPerThread(factory, name);
}

bool Quenlix::RegisterSharedPlugin(IPluginFactory* factory, const std::string& name)  // 58
{
	return plugins_->RegisterShared(factory, name);
}

PLUGIN_ID Quenlix::InstantiatePlugin(const std::string& name, StrMap& params)  // 59
{
	return plugins_->Instantiate(name, params);
}

bool Quenlix::ReloadPlugin(PLUGIN_ID id)  // 60
{
	return plugins_->Reload(id);
}

// Has no slot number: the whole unloading at stop is one call to the plugin table.
void Quenlix::UnloadAllPlugins()
{
	plugins_->UnloadAll();
}
