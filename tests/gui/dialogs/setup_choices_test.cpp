// The setup choices against the backend double: for each (settings file,
// record, choices) the exact "UPDATE SETTINGS " request the backend receives
// and the record file written, on a made-up machine whose counted volumes are
// C, E (USB) and F (D is vfat) and whose registry list is empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gui/backend_connection.h"
#include "gui/dialogs/setup_apply.h"
#include "gui/core/setup_defaults.h"
#include "platform/process_paths.h"
#include "tests/gui/exchange_fixture.h"
#include "tests/gui/dialogs/setup_expected.h"
#include "tests/platform/setup_machine_fixture.h"
#include "tests/tools/backend_double_runner.h"

namespace
{

	// Reads the whole file as raw bytes; a missing file gives an empty string, so Record() reads
	// as "" when no record exists.
	std::string ReadFile(const std::string& path)
	{
		// Binary mode returns bytes unchanged, such as the two UTF-8 bytes of the merge test's ü,
		// so comparisons are byte for byte.
		std::ifstream in(path, std::ios::binary);
		return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	}
}

class SetupChoicesTest : public ExchangeFixture
{
protected:
	// Each request the backend should see ends in "#pw=C" (see Sent), which matches the "C"
	// written to pw_change.txt here.
	void SetUp() override
	{
		ExchangeFixture::SetUp();
		WriteProgramDirFile("pw_change.txt", "C");
		// Called in both SetUp and TearDown, so no test starts or ends with volume answers left
		// over from another test.
		ForgetVolumeAnswers();
		// The order is fixed, then system, then usr, then opt under the machine root. Expected
		// texts are compared exactly, so the order matters. MissingProgramFilesFolderIsLeftOut
		// expects the same string without the usr entry.
		allExclusions_ =
			kFixedExclusions + ";" + kSystemExclusions + ";" + machine_.Root() + "/folders/usr;" + machine_.Root() + "/folders/opt";
	}
	void TearDown() override
	{
		ForgetVolumeAnswers();
		ExchangeFixture::TearDown();
	}

	// "" content removes the file.
	void SetFiles(const std::string& settings, const std::string& record)
	{
		// Both files are removed before each call, including the whole wendro tree, so a case in a
		// loop never sees the settings or record of the case before it.
		const std::string cwd = platform::CurrentDirectory();
		std::filesystem::remove(cwd + "/setup_wizard.cfg");
		std::filesystem::remove_all(cwd + "/wendro");
		if (!settings.empty())
		{
			std::filesystem::create_directories(cwd + "/wendro/data");
			WriteCurrentDirFile("wendro/data/settings.cfg", settings);
		}
		if (!record.empty())
			WriteCurrentDirFile("setup_wizard.cfg", record);
	}
	// The record lives in the current directory as setup_wizard.cfg, while the settings file sits
	// under wendro/data.
	std::string Record() const { return ReadFile(platform::CurrentDirectory() + "/setup_wizard.cfg"); }

	// The frames the backend must have received for a sent settings text.
	static std::vector<std::string> Sent(const std::string& text)
	{
		// An empty text means no request is expected, so the result is an empty list of frames
		// rather than one empty frame.
		if (text.empty())
			return {};
		std::string escaped = text;
		// Only the settings text is escaped. The "UPDATE SETTINGS " prefix and the "#pw=C" suffix
		// are added afterwards and stay as written.
		EscapeSettingsText(escaped);
		return {BackendDouble::Frame("UPDATE SETTINGS " + escaped + "#pw=C")};
	}

	SetupMachine machine_;
	std::string allExclusions_;  // the exclusions of file choice 0
};

TEST_F(SetupChoicesTest, SendsAllowedValuesAndRecordsThem)
{
	const std::string all = allExclusions_;
	// Each row gives the files before the run, the dialog choices and typed letters, and the
	// expected request and record. In the first row the file's own keys lead the request
	// (backup_window, then internet_server), followed by the keys the choices produce.
	const struct {
		const char* name;
		std::string settings;
		std::string record;
		int fileChoice;
		int volumeChoice;
		std::u16string letters;
		std::string sent;  // "" for no request
		std::string recordAfter;
	} cases[] = {
		{"no keys and no record: everything under its plain key, after the file's keys in order",
			"internet_server=example.org\nbackup_window=1-7/0-24\n", "", 0, 0, u"",
			"backup_window=1-7/0-24\ninternet_server=example.org\ndefault_dirs=" + kNtfsRoots + "\nexclude_files=" + all +
				"\nimage_letters=C",
			"FileBackupChoice=AllWithoutSystem\nImageBackupChoice=System\ndefault_dirs=" + kNtfsRoots + "\nexclude_files=" + all +
				"\nimage_letters=C"},
		{"exclude_files_def without a record is left alone", "exclude_files_def=OLD\n", "", 1, 0, u"",
			"exclude_files_def=OLD\ndefault_dirs=/home\nimage_letters=C\ninclude_files=" + kUserFileInclusions,
			"FileBackupChoice=UserFiles\nImageBackupChoice=System\ndefault_dirs=/home\nimage_letters=C\ninclude_files=" +
				kUserFileInclusions},
		{"exclude_files_def matching the record is sent under the _def key", "exclude_files_def=OLD\nimage_letters_def=C",
			"exclude_files=OLD\nFileBackupChoice=UserFiles", 2, 1, u"",
			"exclude_files_def=" + kFixedExclusions + "\nimage_letters_def=C",
			"FileBackupChoice=Manual\nexclude_files=" + kFixedExclusions + "\nImageBackupChoice=AllNonUsb"},
		{"a user-changed exclude_files is not sent again, the other keys follow the rule",
			"default_dirs=/home\nexclude_files=MINE\ninclude_files=" + kUserFileInclusions,
			"FileBackupChoice=UserFiles\nImageBackupChoice=System\ndefault_dirs=/home\nexclude_files=OLD\ninclude_files=" +
				kUserFileInclusions,
			1, 0, u"",
			"default_dirs=/home\nexclude_files=MINE\ninclude_files=" + kUserFileInclusions + "\nimage_letters=C",
			"FileBackupChoice=UserFiles\nImageBackupChoice=System\ndefault_dirs=/home\nexclude_files=OLD\ninclude_files=" +
				kUserFileInclusions + "\nimage_letters=C"},
		{"file choice 0 after 1 leaves include_files as it was",
			"default_dirs=/home\ninclude_files=" + kUserFileInclusions + "\nexclude_files=" + kFixedExclusions + "\nimage_letters=C",
			"FileBackupChoice=UserFiles\nImageBackupChoice=System\ndefault_dirs=/home\nexclude_files=" + kFixedExclusions +
				"\nimage_letters=C\ninclude_files=" + kUserFileInclusions,
			0, 0, u"",
			"default_dirs=" + kNtfsRoots + "\nexclude_files=" + all + "\nimage_letters=C\ninclude_files=" + kUserFileInclusions,
			"FileBackupChoice=AllWithoutSystem\nImageBackupChoice=System\ndefault_dirs=" + kNtfsRoots + "\nexclude_files=" + all +
				"\nimage_letters=C\ninclude_files=" + kUserFileInclusions},
		{"file choice 2 sends neither default_dirs nor include_files", "", "", 2, 0, u"",
			"exclude_files=" + kFixedExclusions + "\nimage_letters=C",
			"FileBackupChoice=Manual\nImageBackupChoice=System\nexclude_files=" + kFixedExclusions + "\nimage_letters=C"},
		{"volume choice 2 with empty letters sends no image_letters", "", "", 2, 2, u"",
			"exclude_files=" + kFixedExclusions,
			"FileBackupChoice=Manual\nImageBackupChoice=Manual\nVolumeChoice=\nexclude_files=" + kFixedExclusions},
		{"volume choice 2 sends the letters as typed", "", "VolumeChoice=X", 1, 2, u"D;e;;",
			"default_dirs=/home\nexclude_files=" + kFixedExclusions + "\nimage_letters=D;e;;\ninclude_files=" + kUserFileInclusions,
			"VolumeChoice=D;e;;\nFileBackupChoice=UserFiles\nImageBackupChoice=Manual\ndefault_dirs=/home\nexclude_files=" +
				kFixedExclusions + "\nimage_letters=D;e;;\ninclude_files=" + kUserFileInclusions},
		{"volume choice 1: the internal NTFS volumes", "", "", 2, 1, u"C;D",
			"exclude_files=" + kFixedExclusions + "\nimage_letters=C;F",
			"FileBackupChoice=Manual\nImageBackupChoice=AllNonUsb\nexclude_files=" + kFixedExclusions + "\nimage_letters=C;F"},
		{"nothing allowed: no request, the record keeps its values and other keys",
			"exclude_files=MINE\nimage_letters=D", "exclude_files=OLD\nimage_letters=C\nSomeOther=kept\n# note\n", 2, 0, u"",
			"",
			"SomeOther=kept\nexclude_files=OLD\nimage_letters=C\nFileBackupChoice=Manual\nImageBackupChoice=System"},
		{"values compare exactly: a changed case is a user's change", "image_letters=c", "image_letters=C", 2, 0, u"",
			"image_letters=c\nexclude_files=" + kFixedExclusions,
			"image_letters=C\nFileBackupChoice=Manual\nImageBackupChoice=System\nexclude_files=" + kFixedExclusions},
	};
	for (const auto& c : cases)
	{
		// The case name appears in any failure message from this pass of the loop.
		SCOPED_TRACE(c.name);
		SetFiles(c.settings, c.record);
		// The script's reply is sent for every request. A fresh double per case means Requests()
		// holds only this case's frames.
		BackendDouble backend("always\t*\treply:OK");
		ASSERT_TRUE(backend.Running());
		// Stderr is captured so that an "Error saving settings" message fails the case and is
		// printed with the failure.
		testing::internal::CaptureStderr();
		const SetupApplied applied = ApplySetupChoices(c.fileChoice, c.volumeChoice, c.letters, platform::SystemClock());
		const std::string errors = testing::internal::GetCapturedStderr();
		EXPECT_EQ(errors.find("Error saving settings"), std::string::npos) << errors;
		EXPECT_TRUE(applied.Saved());
		// sent must be true exactly when a request is expected. In the "nothing allowed" row
		// nothing is sent, yet Saved() holds and the record is still rewritten.
		EXPECT_EQ(applied.sent, !std::string(c.sent).empty());
		EXPECT_EQ(backend.Requests(), Sent(c.sent));
		EXPECT_EQ(Record(), c.recordAfter);
	}
}

TEST_F(SetupChoicesTest, RegistryEntriesComeFirstInTheExclusions)
{
	// The entry has two lines. The expected exclusions below show the first line used once as
	// given and once under each of alice and bob, its " /s" dropped, and "\swapfile" turned into
	// ":\swapfile". All of these come before the fixed patterns.
	machine_.WriteFilesNotToBackup("Caches", "REG_MULTI_SZ\n" + machine_.Home() + "/.cache/* /s\n\\swapfile\n");
	SetFiles("", "");
	BackendDouble backend("always\t*\treply:OK");
	// File choice 2 with volume choice 2 and no letters leaves exclude_files as the only key sent,
	// so the request shows the exclusions alone.
	ApplySetupChoices(2, 2, u"", platform::SystemClock());
	const std::string home = machine_.Home();
	const std::string alice = machine_.Root() + "/home/alice";
	const std::string bob = machine_.Root() + "/home/bob";
	EXPECT_EQ(backend.Requests(),
		Sent("exclude_files=" + home + "/.cache/*;:\\swapfile;" + alice + "/.cache/*;" + bob + "/.cache/*;" + kFixedExclusions));
}

// The record holds what the backend was last given: settings it did not take
// leave the old record, so the next run sends them again.
TEST_F(SetupChoicesTest, RefusedOrUnreachableBackendKeepsTheRecord)
{
	// reached and reply are the answer each script should produce. "%0A" in the script comes back
	// as the newline in "OK\n", and "close" means no reply is reached.
	static const struct {
		const char* script;
		bool reached;
		const char* reply;
	} cases[] = {
		{"always\t*\treply:NO", true, "NO"},
		{"always\t*\treply:OK%0A", true, "OK\n"},
		{"always\t*\tclose", false, ""},
		{nullptr, false, ""},  // no backend at all
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.script ? c.script : "no backend");
		const std::string record = "FileBackupChoice=UserFiles\nexclude_files=OLD";
		SetFiles("", record);
		// Stays null for the no-backend row, so nothing listens.
		std::unique_ptr<BackendDouble> backend;
		if (c.script)
			backend = std::make_unique<BackendDouble>(c.script);
		// The first run uses the dialog choices and the second the default setup. Both find the
		// same unchanged record, so each sends again and each fails to save.
		for (int run = 0; run < 2; ++run)
		{
			testing::internal::CaptureStderr();
			const SetupApplied applied = run == 0 ? ApplySetupChoices(2, 0, u"", platform::SystemClock()) : ApplyDefaultSetup(platform::SystemClock());
			const std::string errors = testing::internal::GetCapturedStderr();
			EXPECT_NE(errors.find("Error saving settings\n"), std::string::npos) << errors;
			EXPECT_TRUE(applied.sent);
			EXPECT_FALSE(applied.Saved());
			EXPECT_EQ(applied.answer.reached, c.reached);
			EXPECT_EQ(applied.answer.reply, c.reply);
			EXPECT_EQ(Record(), record);
		}
		// With a double, exactly one request arrives per run, even when it closes the connection.
		// Without one the check compares 2 with 2.
		EXPECT_EQ(backend ? backend->Requests().size() : 2u, 2u);
	}
	// The kept record still matches the settings file, so a later run that is
	// taken sends the same values again and only then rewrites the record.
	BackendDouble backend("always\t*\treply:OK");
	// The rewritten record keeps FileBackupChoice and exclude_files in their old places with new
	// values, then appends ImageBackupChoice and image_letters.
	const SetupApplied applied = ApplySetupChoices(2, 0, u"", platform::SystemClock());
	EXPECT_TRUE(applied.sent && applied.Saved());
	EXPECT_EQ(backend.Requests(), Sent("exclude_files=" + kFixedExclusions + "\nimage_letters=C"));
	EXPECT_EQ(Record(), "FileBackupChoice=Manual\nexclude_files=" + kFixedExclusions + "\nImageBackupChoice=System\nimage_letters=C");
}

// Choice names compare case-sensitively, and an unknown name falls back to choice 0. VolumeChoice
// is read only when ImageBackupChoice is exactly Manual. Without a record, or when VolumeChoice is
// absent, the letters are the counted volumes C;E;F, but a present empty "VolumeChoice=" gives no
// letters.
TEST_F(SetupChoicesTest, RecordedChoicesAreReadExactly)
{
	static const struct {
		const char* record;
		int fileChoice;
		int volumeChoice;
		const char16_t* letters;
	} cases[] = {
		{"", 0, 0, u"C;E;F"},
		{"FileBackupChoice=UserFiles\nImageBackupChoice=AllNonUsb", 1, 1, u"C;E;F"},
		{"FileBackupChoice=Manual\nImageBackupChoice=Manual\nVolumeChoice=D;E", 2, 2, u"D;E"},
		{"ImageBackupChoice=Manual", 0, 2, u"C;E;F"},
		{"ImageBackupChoice=Manual\nVolumeChoice=", 0, 2, u""},
		{"FileBackupChoice=manual\nImageBackupChoice=System\nVolumeChoice=D", 0, 0, u"C;E;F"},
		{"FileBackupChoice=AllWithoutSystem\nImageBackupChoice=allnonusb", 0, 0, u"C;E;F"},
		{"ImageBackupChoice=MANUAL\nVolumeChoice=D", 0, 0, u"C;E;F"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.record);
		SetFiles("", c.record);
		const SetupChoices choices = ReadSetupChoices();
		EXPECT_EQ(choices.fileChoice, c.fileChoice);
		EXPECT_EQ(choices.volumeChoice, c.volumeChoice);
		EXPECT_EQ(choices.letters, c.letters);
	}
}

// With Manual for both, the recorded letters D;E are sent. FileBackupChoice=Manual alone leaves
// the image choice at System, which sends image_letters=C.
TEST_F(SetupChoicesTest, DefaultSetupAppliesTheRecordedChoices)
{
	static const struct {
		const char* record;
		const char* sentTail;
	} cases[] = {
		{"FileBackupChoice=Manual\nImageBackupChoice=Manual\nVolumeChoice=D;E", "\nimage_letters=D;E"},
		{"FileBackupChoice=Manual", "\nimage_letters=C"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.record);
		SetFiles("", c.record);
		BackendDouble backend("always\t*\treply:OK");
		ApplyDefaultSetup(platform::SystemClock());
		EXPECT_EQ(backend.Requests(), Sent("exclude_files=" + kFixedExclusions + c.sentTail));
	}

	// An empty record means choices 0 and 0, and the default setup then writes a record with both
	// choices named.
	SetFiles("", "");
	BackendDouble backend("always\t*\treply:OK");
	ApplyDefaultSetup(platform::SystemClock());
	EXPECT_EQ(backend.Requests(),
		Sent("default_dirs=" + kNtfsRoots + "\nexclude_files=" + allExclusions_ + "\nimage_letters=C"));
	EXPECT_EQ(Record(), "FileBackupChoice=AllWithoutSystem\nImageBackupChoice=System\ndefault_dirs=" + kNtfsRoots +
		"\nexclude_files=" + allExclusions_ + "\nimage_letters=C");
}

TEST_F(SetupChoicesTest, MissingProgramFilesFolderIsLeftOut)
{
	std::filesystem::remove(machine_.Root() + "/folders/usr");
	SetFiles("", "");
	// The outcome is computed without a backend. Its record map holds UTF-16 keys and values,
	// hence Utf8ToWide on the expected text.
	const SetupOutcome outcome = ComputeSetupOutcome(0, 0, u"");
	EXPECT_EQ(outcome.record.at(u"exclude_files"),
		Utf8ToWide(kFixedExclusions + ";" + kSystemExclusions + ";" + machine_.Root() + "/folders/opt"));
}

TEST_F(SetupChoicesTest, WriteSettingsFileMergesIntoTheOldKeys)
{
	// The old file has a comment, duplicate b keys, a blank line and a non-ASCII value, to show
	// what the merge keeps.
	SetFiles("", "# comment\nb=2\na=1\nb=3\n\nz=\xC3\xBC\n");
	tray::CFileSettingsReader reader("setup_wizard.cfg");
	// a is replaced in place and keeps "x=y" whole after its first '='. The first b=2 stays and
	// b=3 is dropped, as are the comment and the blank line. The new keys are appended as B before
	// c, although c was given first, matching byte order.
	WriteSettingsFile(reader, {{u"a", u"x=y"}, {u"c", u"3"}, {u"B", u"4"}}, "setup_wizard.cfg");
	EXPECT_EQ(Record(), "a=x=y\nb=2\nz=\xC3\xBC\nB=4\nc=3");

	// With no old file and no values, the output reads as empty.
	tray::CFileSettingsReader empty("missing.cfg");
	WriteSettingsFile(empty, {}, "out.cfg");
	EXPECT_EQ(ReadFile(platform::CurrentDirectory() + "/out.cfg"), "");
}
