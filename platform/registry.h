// The file-backed registry: HKEY_LOCAL_MACHINE is a folder (the registry root),
// each key a folder below it (the key path's "\" separators become "/"), each
// value a file in the key's folder named like the value. A value file's first
// line is its type word ("REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD",
// "REG_BINARY"; anything else reads as REG_NONE), the rest is its data in UTF-8:
// for the string types the text (one final line feed dropped), for REG_MULTI_SZ
// one string per line.
//
// Not thread safe (a key object belongs to one thread); nothing is reported here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform
{
	enum RegistryType : uint32_t {
		kRegNone = 0,
		kRegSz = 1,
		kRegExpandSz = 2,
		kRegBinary = 3,
		kRegDword = 4,
		kRegMultiSz = 7,
	};

	struct RegistryValue {
		std::string name;
		uint32_t type = kRegNone;
		// The data in UTF-8, laid out as the Windows registry hands it out: a
		// string value ends with a NUL; a multi-string value is its strings,
		// each ended by a NUL, and one more NUL. Other types: the bytes as read.
		std::string data;
	};

	// $WENDRO_REGISTRY_ROOT when set and not empty, else "/etc/wendro/registry".
	std::string RegistryRoot();

	class RegistryKey
	{
	public:
		// The folder that holds key keyPath ("A\B\C") under root: "<root>/A/B/C".
		static std::string KeyFolder(const std::string& root, const std::string& keyPath);

		// Opens keyPath ("A\B\C") under root. False when that is no folder that
		// can be listed (the "cannot open key" case); errno tells why.
		bool Open(const std::string& root, const std::string& keyPath);
		// Lists the key's values (files; sub-key folders are not values) in
		// ascending name order, the order EnumValue then follows. False when the
		// folder can no longer be listed or no key is open.
		bool QueryInfo(uint32_t* valueCount);
		// The value at index of the last QueryInfo. False past the end or when
		// its file cannot be read.
		bool EnumValue(uint32_t index, RegistryValue* value) const;

	private:
		std::string folder_;
		std::vector<std::string> names_;  // filled by QueryInfo
	};
}
