// Interim bodies: each is replaced by the real operation of its concern.
#include "quenlix.h"

bool Quenlix::LoadPluginLibrary(const std::string&) { return {}; }  // 21
bool Quenlix::UnloadPluginLibrary(const std::string&) { return {}; }  // 22
IPluginInstance* Quenlix::GetPluginInstance(THREAD_ID, PLUGIN_ID) { return {}; }  // 41
bool Quenlix::RegisterPerThreadPlugin(IPluginFactory*, const std::string&) { return {}; }  // 57
bool Quenlix::RegisterSharedPlugin(IPluginFactory*, const std::string&) { return {}; }  // 58
PLUGIN_ID Quenlix::InstantiatePlugin(const std::string&, StrMap&) { return {}; }  // 59
bool Quenlix::ReloadPlugin(PLUGIN_ID) { return {}; }  // 60
