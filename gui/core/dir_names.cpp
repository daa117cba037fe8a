/*
 * Builds default names for backup directories from the path's last component, stripped of "*",
 * ":", "/" and "\", and made unique against the names already in dirs by a numbered suffix.
 */
#include "gui/core/dir_names.h"

#include "gui/core/tray_helpers.h"

std::u16string StripNameChars(const std::u16string& text)
{
	std::u16string out;
	for (char16_t c : text)
		if (c != u'*' && c != u':' && c != u'/' && c != u'\\')
			out += c;
	return out;
}

bool DirNameExists(const std::u16string& name, const std::vector<BackupDir>& dirs)
{
	for (const BackupDir& dir : dirs)
		if (dir.name == name)
			return true;
	return false;
}

std::u16string MakeUniqueDirName(const std::u16string& path, const std::vector<BackupDir>& dirs)
{
	std::u16string base = StripNameChars(FileNameOfPathWide(path));
	if (base.empty())
		base = u"root";
	if (!DirNameExists(base, dirs))
		return base;
	// Example: base "docs" taken and "docs_0" taken gives "docs_1"; only suffixes 0 to 99 are
	// tried.
	for (int i = 0; i < 100; ++i)
	{
		const std::u16string candidate = base + u"_" + IntToWideString(i);
		if (!DirNameExists(candidate, dirs))
			return candidate;
	}
	// With all 100 suffixes taken the duplicate base comes back, so the result can already be in
	// dirs.
	return base;
}
