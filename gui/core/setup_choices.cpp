/*
 * Turns the setup's file and volume choices into four backup settings and builds the merged
 * settings text to send. ComputeSetupOutcome gathers the exclusions, default folders, inclusions
 * and image letters, then checks each one against settings.cfg and the setup record to decide
 * whether it may be written. MergedText lays the new values over the file's keys; both
 * ComputeSetupOutcome and WriteSettingsFile use it. ReadSetupChoices maps the recorded words back
 * to choice numbers and falls back to the defaults.
 */
#include "gui/core/setup_choices.h"

#include <utility>
#include <vector>

#include "common/string_util.h"
#include "gui/core/setup_defaults.h"
#include "gui/core/tray_helpers.h"
#include "platform/shell_folders.h"

const char kSetupRecordFile[] = "setup_wizard.cfg";

namespace
{
	const char kSettingsFile[] = "wendro/data/settings.cfg";

	// Appended after the registry's entries, in this order: the users' caches
	// (browsers' and thumbnails among them) and trash, then the system's
	// temporary folders. ":" stands for any user.
	const char16_t* const kFixedExclusions[] = {
		u"/home/:/.cache",
		u"/home/:/.local/share/Trash",
		u"/tmp",
		u"/var/tmp",
	};

	// Left out with all files: the kernel's and the running system's own
	// folders, which hold no files of the machine's. The program-files
	// folders follow them.
	const char16_t* const kSystemExclusions[] = {
		u"/proc",
		u"/sys",
		u"/dev",
		u"/run",
	};

	// The folder that holds the users' folders; the users' files choice backs
	// up each user's own folders in it (UserFolderNames), ":" for any user.
	const char16_t kUsersFolder[] = u"/home";
	// A user folder name N becomes "/home/:/N", where ":" stands for any user.
	const char16_t kAnyUsersFolder[] = u"/home/:/";

	// Any value other than 1 or 2 records "AllWithoutSystem", which ReadSetupChoices reads back as
	// kFileChoiceAll.
	const char16_t* FileChoiceWord(int choice)
	{
		switch (choice)
		{
		case kFileChoiceUserFiles:
			return u"UserFiles";
		case kFileChoiceManual:
			return u"Manual";
		default:
			return u"AllWithoutSystem";
		}
	}

	const char16_t* VolumeChoiceWord(int choice)
	{
		switch (choice)
		{
		case kVolumeChoiceAllNonUsb:
			return u"AllNonUsb";
		case kVolumeChoiceManual:
			return u"Manual";
		default:
			return u"System";
		}
	}

	// An empty vector gives "", and ComputeSetupOutcome then skips that key.
	std::u16string Joined(const std::vector<std::u16string>& items)
	{
		std::u16string text;
		for (const std::u16string& item : items)
		{
			if (!text.empty())
				text += u';';
			text += item;
		}
		return text;
	}

	// key=value lines joined by "\n" (none after the last): every key of
	// reader in its order, with newValues' value where it has the key, then the
	// keys only newValues has, in its order.
	std::u16string MergedText(tray::CFileSettingsReader& reader, std::map<std::u16string, std::u16string> newValues)
	{
		std::u16string text;
		auto append = [&text](const std::u16string& key, const std::u16string& value) {
			if (!text.empty())
				text += u'\n';
			text += key + u"=" + value;
		};
		// newValues is a copy, so erasing a matched key leaves only the new keys for the second
		// loop, in the map's ascending order.
		for (const std::u16string& key : reader.GetKeys())
		{
			auto it = newValues.find(key);
			if (it != newValues.end())
			{
				append(key, it->second);
				newValues.erase(it);
				continue;
			}
			std::u16string value;
			// The result is ignored, so a failed lookup writes the key with an empty value.
			reader.Lookup(key, &value);
			append(key, value);
		}
		for (const auto& [key, value] : newValues)
			append(key, value);
		return text;
	}
}

SetupOutcome ComputeSetupOutcome(int fileChoice, int volumeChoice, const std::u16string& letters)
{
	std::vector<std::u16string> exclusions = ExpandExcludesForAllUsers(ExpandEnvironmentPaths(ReadFilesNotToBackup()));
	for (const char16_t* pattern : kFixedExclusions)
		exclusions.push_back(pattern);

	std::vector<std::u16string> defaultDirs;
	std::vector<std::u16string> inclusions;
	// Only the "all" choice adds the system and program-files exclusions; the manual choice leaves
	// defaultDirs and inclusions empty.
	if (fileChoice == kFileChoiceAll)
	{
		for (const char16_t* pattern : kSystemExclusions)
			exclusions.push_back(pattern);
		std::string folder;
		// Each program-files folder is added only when its lookup succeeds.
		if (platform::ProgramFilesFolder(&folder))
			exclusions.push_back(Utf8ToWide(folder));
		if (platform::ProgramFilesFolderX86(&folder))
			exclusions.push_back(Utf8ToWide(folder));
		defaultDirs = VolumeLettersToFolders(get_all_volumes_list(false));
	}
	else if (fileChoice == kFileChoiceUserFiles)
	{
		defaultDirs.push_back(kUsersFolder);
		for (const std::u16string& name : UserFolderNames())
			inclusions.push_back(kAnyUsersFolder + name);
	}

	std::u16string imageLetters;
	if (volumeChoice == kVolumeChoiceSystem)
		imageLetters = u"C";
	else if (volumeChoice == kVolumeChoiceAllNonUsb)
		imageLetters = WidenBytes(get_all_volumes_list(true));
	else
		imageLetters = letters;

	tray::CFileSettingsReader recordReader(kSetupRecordFile);
	tray::CFileSettingsReader settingsReader(kSettingsFile);
	std::map<std::u16string, std::u16string> send;
	SetupOutcome outcome;

	const std::pair<std::u16string, std::u16string> values[] = {
		{u"image_letters", imageLetters},
		{u"default_dirs", Joined(defaultDirs)},
		{u"exclude_files", Joined(exclusions)},
		{u"include_files", Joined(inclusions)},
	};
	for (const auto& [key, value] : values)
	{
		// An empty value is neither sent nor recorded, so the setting file keeps whatever it
		// holds.
		if (value.empty())
			continue;
		std::u16string current;
		std::u16string target = key;
		const bool hasKey = settingsReader.Lookup(key, &current);
		// The "_def" form is consulted only when the plain key is absent; if it is found, the new
		// value replaces "key_def" instead of adding the key.
		const bool hasDefault = !hasKey && settingsReader.Lookup(key + u"_def", &current);
		if (hasDefault)
			target = key + u"_def";
		std::u16string recorded;
		// Example: settings.cfg holds image_letters=C and the record holds C, so it is written. If
		// the user changed the setting to D, the record's C no longer matches and the setting is
		// left alone.
		const bool write = (!hasKey && !hasDefault) || (recordReader.Lookup(key, &recorded) && recorded == current);
		if (!write)
			continue;
		send[target] = value;
		outcome.record[key] = value;
	}

	// settingsText stays "" when no key qualified, which tells the caller there is nothing to
	// send.
	if (!send.empty())
		outcome.settingsText = WideToUtf8(MergedText(settingsReader, std::move(send)));

	// The choice words are recorded on every run, even when no setting was written.
	outcome.record[u"FileBackupChoice"] = FileChoiceWord(fileChoice);
	outcome.record[u"ImageBackupChoice"] = VolumeChoiceWord(volumeChoice);
	if (volumeChoice == kVolumeChoiceManual)
		outcome.record[u"VolumeChoice"] = letters;
	return outcome;
}

void WriteSettingsFile(tray::CFileSettingsReader& reader, std::map<std::u16string, std::u16string> newValues,
	const std::string& path)
{
	WriteWholeFile(WideToUtf8(MergedText(reader, std::move(newValues))), path);
}

SetupChoices ReadSetupChoices()
{
	tray::CFileSettingsReader record(kSetupRecordFile);
	SetupChoices choices;
	std::u16string word;
	// An unknown word, or a missing key, keeps the default choice.
	if (record.Lookup(u"FileBackupChoice", &word))
	{
		if (word == u"UserFiles")
			choices.fileChoice = kFileChoiceUserFiles;
		else if (word == u"Manual")
			choices.fileChoice = kFileChoiceManual;
	}
	// These letters are the default; only a "Manual" record with a VolumeChoice key replaces them.
	choices.letters = WidenBytes(get_all_volumes_list(false));
	word.clear();
	if (record.Lookup(u"ImageBackupChoice", &word))
	{
		if (word == u"AllNonUsb")
		{
			choices.volumeChoice = kVolumeChoiceAllNonUsb;
		}
		else if (word == u"Manual")
		{
			choices.volumeChoice = kVolumeChoiceManual;
			std::u16string recorded;
			if (record.Lookup(u"VolumeChoice", &recorded))
				choices.letters = recorded;
		}
	}
	return choices;
}
