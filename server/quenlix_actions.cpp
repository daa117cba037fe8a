// Actions, per-thread output and uploaded files (slots 6, 7, 11-18, 23, 70-73);
// the state lives in ActionOutput.
#include "server/quenlix.h"

#include "server/actions/action_output.h"
#include "server/interface/IObject.h"

// Passes data() and size() rather than a C string, so bytes after an embedded NUL are written too;
// the result is whatever the ActionOutput write returns.
bool Quenlix::Write(THREAD_ID tid, const std::string& data, bool cached)  // 6
{
	return actions_->Write(tid, data.data(), data.size(), cached);
}

bool Quenlix::Write(THREAD_ID tid, const char* data, size_t length, bool cached)  // 7
{
	return actions_->Write(tid, data, length, cached);
}

void Quenlix::SetContentType(THREAD_ID tid, const std::string& type)  // 11
{
	actions_->SetContentType(tid, type);
}

void Quenlix::AddHeader(THREAD_ID tid, const std::string& header)  // 12
{
	actions_->AddHeader(tid, header);
}

// Takes the same arguments as Execute minus the output stream; the maps are passed by non-const
// reference, so any change made to them further down reaches the caller.
std::string Quenlix::ExecuteToString(const std::u16string& action, const std::u16string& group,
	WStrMap& GET, WStrMap& POST, StrMap& PARAMS)  // 13
{
	return actions_->ExecuteToString(action, group, GET, POST, PARAMS);
}

THREAD_ID Quenlix::Execute(const std::u16string& action, const std::u16string& group,
	WStrMap& GET, WStrMap& POST, StrMap& PARAMS, IOutputStream* out)  // 14
{
	return actions_->Execute(action, group, GET, POST, PARAMS, out);
}

void Quenlix::RegisterAction(IActionHandler* action)  // 15
{
	actions_->RegisterAction(action);
}

bool Quenlix::UnregisterAction(IActionHandler* action)  // 16
{
	return actions_->UnregisterAction(action);
}

void Quenlix::SetActionGroup(const std::u16string& group)  // 17
{
	actions_->SetActionGroup(group);
}

void Quenlix::ResetActionGroup()  // 18
{
	actions_->ResetActionGroup();
}

// A null pointer is ignored; any other object gets exactly one Release call, and whether that
// frees it is up to the object.
void Quenlix::ReleaseObject(IObject* obj)  // 23
{
	if (obj != nullptr)
		obj->Release();
}

// The key returned here is the one StorePostFile, FindPostFile and ReleasePostFiles take to
// address one set of named files.
POSTFILE_KEY Quenlix::NewPostFileKey()  // 70
{
	return actions_->NewPostFileKey();
}

void Quenlix::StorePostFile(POSTFILE_KEY key, const std::string& name, const PostFileEntry& entry)  // 71
{
	actions_->StorePostFile(key, name, entry);
}

PostFileEntry Quenlix::FindPostFile(POSTFILE_KEY key, const std::string& name)  // 72
{
	return actions_->FindPostFile(key, name);
}

void Quenlix::ReleasePostFiles(POSTFILE_KEY key)  // 73
{
	actions_->ReleasePostFiles(key);
}
