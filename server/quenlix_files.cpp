// Interim bodies: each is replaced by the real operation of its concern.
#include "quenlix.h"

IFile* Quenlix::OpenFile(const std::u16string&, int) { return {}; }  // 63
IFile* Quenlix::OpenFile(const std::string&, int) { return {}; }  // 64
IFile* Quenlix::WrapFileHandle(FILE_HANDLE) { return {}; }  // 65
IFile* Quenlix::OpenTempFile() { return {}; }  // 66
IFile* Quenlix::OpenScratchFile() { return {}; }  // 67
bool Quenlix::RemoveFile(const std::u16string&) { return {}; }  // 68
bool Quenlix::RemoveFile(const std::string&) { return {}; }  // 69
