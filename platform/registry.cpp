/*
 * Reads registry values from a folder tree. KeyFolder maps a backslash key path to a folder under
 * the root, and Open checks that this folder can be listed and remembers it. QueryInfo snapshots
 * the sorted names of the folder's non-folder entries, and EnumValue reads one such file by index.
 * Open clears the snapshot, so QueryInfo must run before EnumValue, and files added later stay
 * unseen until QueryInfo runs again.
 */
#include "platform/registry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace platform
{
	namespace
	{
		uint32_t TypeOfWord(const std::string& word)
		{
			// Exact, case-sensitive match: "reg_sz" or a word with trailing spaces yields
			// kRegNone, whose data is then kept raw.
			if (word == "REG_SZ")
				return kRegSz;
			if (word == "REG_EXPAND_SZ")
				return kRegExpandSz;
			if (word == "REG_MULTI_SZ")
				return kRegMultiSz;
			if (word == "REG_DWORD")
				return kRegDword;
			if (word == "REG_BINARY")
				return kRegBinary;
			return kRegNone;
		}

		std::string WithoutCarriageReturn(std::string line)
		{
			// Drops one trailing carriage return only, so lines saved with CRLF endings read the
			// same as LF ones.
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
			return line;
		}
	}

	std::string RegistryRoot()
	{
		const char* root = getenv("WENDRO_REGISTRY_ROOT");
		if (root != nullptr && *root != '\0')
			return root;
		return "/etc/wendro/registry";
	}

	std::string RegistryKey::KeyFolder(const std::string& root, const std::string& keyPath)
	{
		std::string folder = root;
		std::string path = keyPath;
		std::replace(path.begin(), path.end(), '\\', '/');
		// Example: root "/r" and "A\B" give "/r/A/B"; a leading separator adds none, and an empty
		// path yields the root.
		if (!path.empty() && path.front() != '/')
			folder += '/';
		folder += path;
		return folder;
	}

	bool RegistryKey::Open(const std::string& root, const std::string& keyPath)
	{
		const std::string folder = KeyFolder(root, keyPath);
		DIR* dir = opendir(folder.c_str());
		if (dir == nullptr)
			return false;
		closedir(dir);
		folder_ = folder;
		names_.clear();
		return true;
	}

	bool RegistryKey::QueryInfo(uint32_t* valueCount)
	{
		if (folder_.empty())
			return false;
		DIR* dir = opendir(folder_.c_str());
		if (dir == nullptr)
			return false;
		names_.clear();
		while (dirent* entry = readdir(dir))
		{
			const std::string name = entry->d_name;
			if (name == "." || name == "..")
				continue;
			struct stat st;
			// An entry whose stat fails still counts as a value; stat follows links, so a link to
			// a folder is skipped.
			if (stat((folder_ + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
				continue;
			names_.push_back(name);
		}
		closedir(dir);
		std::sort(names_.begin(), names_.end());
		*valueCount = static_cast<uint32_t>(names_.size());
		return true;
	}

	bool RegistryKey::EnumValue(uint32_t index, RegistryValue* value) const
	{
		if (index >= names_.size())
			return false;
		std::ifstream in(folder_ + "/" + names_[index], std::ios::binary);
		if (!in)
			return false;
		const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		if (in.bad())
			return false;

		const size_t lineEnd = bytes.find('\n');
		const std::string word = WithoutCarriageReturn(bytes.substr(0, lineEnd));
		// A file without a line feed is all type word and gives empty data.
		std::string text = lineEnd == std::string::npos ? std::string() : bytes.substr(lineEnd + 1);

		value->name = names_[index];
		value->type = TypeOfWord(word);
		value->data.clear();
		if (value->type == kRegMultiSz)
		{
			size_t start = 0;
			// Example: text "a\r\nb\n" becomes "a", NUL, "b", NUL and the final NUL; the trailing
			// line feed ends the loop without adding an empty string.
			while (start < text.size())
			{
				size_t end = text.find('\n', start);
				if (end == std::string::npos)
					end = text.size();
				value->data += WithoutCarriageReturn(text.substr(start, end - start));
				value->data += '\0';
				start = end + 1;
			}
			value->data += '\0';
		}
		else if (value->type == kRegSz || value->type == kRegExpandSz)
		{
			// Example: "hi\r\n" loses the line feed here and the carriage return next, giving "hi"
			// and a NUL.
			if (!text.empty() && text.back() == '\n')
				text.pop_back();
			value->data = WithoutCarriageReturn(text);
			value->data += '\0';
		}
		else
		{
			value->data = text;
		}
		return true;
	}
}
