// Interim bodies: each is replaced by the real operation of its concern.
#include "quenlix.h"

bool Quenlix::Write(THREAD_ID, const std::string&, bool) { return {}; }  // 6
bool Quenlix::Write(THREAD_ID, const char*, size_t, bool) { return {}; }  // 7
void Quenlix::SetContentType(THREAD_ID, const std::string&) { }  // 11
void Quenlix::AddHeader(THREAD_ID, const std::string&) { }  // 12
std::string Quenlix::ExecuteToString(const std::u16string&, const std::u16string&, WStrMap&, WStrMap&, StrMap&) { return {}; }  // 13
THREAD_ID Quenlix::Execute(const std::u16string&, const std::u16string&, WStrMap&, WStrMap&, StrMap&, IOutputStream*) { return {}; }  // 14
void Quenlix::RegisterAction(IActionHandler*) { }  // 15
bool Quenlix::UnregisterAction(IActionHandler*) { return {}; }  // 16
void Quenlix::SetActionGroup(const std::u16string&) { }  // 17
void Quenlix::ResetActionGroup() { }  // 18
void Quenlix::ReleaseObject(IObject*) { }  // 23
POSTFILE_KEY Quenlix::NewPostFileKey() { return {}; }  // 70
void Quenlix::StorePostFile(POSTFILE_KEY, const std::string&, const PostFileEntry&) { }  // 71
PostFileEntry Quenlix::FindPostFile(POSTFILE_KEY, const std::string&) { return {}; }  // 72
void Quenlix::ReleasePostFiles(POSTFILE_KEY) { }  // 73
