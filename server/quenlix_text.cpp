// Interim bodies: each is replaced by the real operation of its concern.
#include "quenlix.h"

std::string Quenlix::WideToUtf8(const std::u16string&) { return {}; }  // 43
std::u16string Quenlix::Utf8ToWide(const std::string&) { return {}; }  // 44
std::string Quenlix::WideToUtf16Bytes(const std::u16string&) { return {}; }  // 45
std::string Quenlix::WideToUtf32Bytes(const std::u16string&) { return {}; }  // 46
std::u16string Quenlix::Utf16BytesToWide(const std::string&) { return {}; }  // 47
std::u16string Quenlix::Utf32BytesToWide(const std::string&) { return {}; }  // 48
std::string Quenlix::Md5Hex(const std::string&) { return {}; }  // 49
std::string Quenlix::Md5Hex(const std::u16string&) { return {}; }  // 50
std::string Quenlix::Md5Binary(const std::string&) { return {}; }  // 51
std::string Quenlix::Md5Binary(const std::u16string&) { return {}; }  // 52
unsigned int Quenlix::Random32() { return {}; }  // 81
std::vector<unsigned int> Quenlix::RandomVector(size_t) { return {}; }  // 82
void Quenlix::RandomBytes(char*, size_t) { }  // 83
unsigned int Quenlix::SecureRandom32() { return {}; }  // 84
std::vector<unsigned int> Quenlix::SecureRandomVector(size_t) { return {}; }  // 85
void Quenlix::SecureRandomBytes(char*, size_t) { }  // 86
IMutex* Quenlix::NewMutex() { return {}; }  // 26
ICondition* Quenlix::NewCondition() { return {}; }  // 27
