/*
 * Settings fills the layout from the settings file, checks the values on "Ok" and sends them to
 * the backend, closing only once the backend accepts them. ShowFields and ReadFields both walk
 * SettingRows. Each row's field maps to its widget through FieldWidget or BoxWidget, and to a
 * SettingsFields member through a member pointer. Image rows are skipped without the image part,
 * whose widgets are null. settingsReader is made in the constructor and used again when "Ok"
 * builds the text to send.
 */
#include "gui/dialogs/settings.h"

#include <wx/msgdlg.h>
#include <wx/weakref.h>

#include "common/string_util.h"
#include "gui/backend_client.h"
#include "gui/dialogs/save_failure.h"
#include "gui/dialogs/typing_filters.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/program_dir.h"
#include "gui/tray_state.h"
#include "gui/wx_text.h"

Settings::Settings(platform::Clock& clock, const TrayApplication* tray)
	: GUISettings(TranslateLabel("Settings"), tray, clock), clock_(clock)
{
	SetWindowIcon(*this);
	// The reader lives as long as the dialog because OnOk needs it again for BuildSettingsText.
	settingsReader = std::make_unique<tray::CFileSettingsReader>(programDirUtf8 + "wendro/data/settings.cfg");
	ShowFields(LoadSettingsFields(*settingsReader, HasImagePart(), Utf8ToWide(GetHostNameText()), LocaleDecimalPoint()));

	// A number field takes while typing what "Ok" can accept in it, and no
	// more: a refused character never gets in only to be refused by "Ok".
	for (const SettingRow& row : SettingRows())
		if (IsNumberUnit(row.unit) || row.unit == SettingUnit::MBitSpeed || row.unit == SettingUnit::KBitSpeed)
			if (wxTextCtrl* field = FieldWidget(row.field))
				field->SetValidator(NumberTypingValidator(row.unit));
	m_computername->SetValidator(MakeNameValidator());

	// Shown at once and not modally.
	Show(true);
}

Settings::~Settings() = default;

void Settings::ShowFields(const SettingsFields& f)
{
	for (const SettingRow& row : SettingRows())
	{
		// Skipping here keeps the loop from calling through the null image widgets.
		if (row.imagePart && !HasImagePart())
			continue;
		// A row with a box member is a check box; any other row copies its text member into a text
		// field.
		if (row.box != nullptr)
			BoxWidget(row.field)->SetValue(f.*row.box);
		else
			FieldWidget(row.field)->SetValue(ToWxString(f.*row.text));
	}
	// image_active is not one of the rows. The two image frequency fields follow it, so they
	// cannot be edited while the image box is clear.
	if (HasImagePart())
	{
		m_image_active->SetValue(f.image_active);
		m_update_freq_image_full->Enable(f.image_active);
		m_update_freq_image_incr->Enable(f.image_active);
	}
}

SettingsFields Settings::ReadFields() const
{
	// Members of skipped rows keep their default values.
	SettingsFields f;
	for (const SettingRow& row : SettingRows())
	{
		if (row.imagePart && !HasImagePart())
			continue;
		if (row.box != nullptr)
			f.*row.box = BoxWidget(row.field)->GetValue();
		else
			f.*row.text = FromWxString(FieldWidget(row.field)->GetValue());
	}
	if (HasImagePart())
		f.image_active = m_image_active->GetValue();
	return f;
}

wxTextCtrl* Settings::FieldWidget(SettingsField field) const
{
	// Image widgets are null without the image part; check-box fields and any other value give
	// null too.
	switch (field)
	{
	case SettingsField::UpdateFreqIncr: return m_update_freq_incr;
	case SettingsField::UpdateFreqFull: return m_update_freq_full;
	case SettingsField::UpdateFreqImageFull: return m_update_freq_image_full;
	case SettingsField::UpdateFreqImageIncr: return m_update_freq_image_incr;
	case SettingsField::MaxFileIncr: return m_max_file_incr;
	case SettingsField::MinFileIncr: return m_min_file_incr;
	case SettingsField::MaxFileFull: return m_max_file_full;
	case SettingsField::MinFileFull: return m_min_file_full;
	case SettingsField::MinImageIncr: return m_min_image_incr;
	case SettingsField::MaxImageIncr: return m_max_image_incr;
	case SettingsField::MinImageFull: return m_min_image_full;
	case SettingsField::MaxImageFull: return m_max_image_full;
	case SettingsField::ComputerName: return m_computername;
	case SettingsField::BackupWindow: return m_backup_window;
	case SettingsField::ExcludeFiles: return m_exclude_files;
	case SettingsField::IncludeFiles: return m_include_files;
	case SettingsField::StartupBackupDelay: return m_startup_backup_delay;
	case SettingsField::ImageLetters: return m_image_letters;
	case SettingsField::InternetServer: return m_internet_server;
	case SettingsField::InternetServerPort: return m_internet_server_port;
	case SettingsField::InternetAuthkey: return m_internet_authkey;
	case SettingsField::LocalSpeed: return m_local_speed;
	case SettingsField::InternetSpeed: return m_internet_speed;
	default: return nullptr;
	}
}

wxCheckBox* Settings::BoxWidget(SettingsField field) const
{
	switch (field)
	{
	case SettingsField::InternetModeEnabled: return m_internet_mode_enabled;
	case SettingsField::InternetFullFileBackups: return m_internet_full_file_backups;
	case SettingsField::InternetImageBackups: return m_internet_image_backups;
	case SettingsField::InternetCompress: return m_internet_compress;
	case SettingsField::InternetEncrypt: return m_internet_encrypt;
	default: return nullptr;
	}
}

void Settings::OnOk(wxCommandEvent&)
{
	// On failure, check.field names the field to blame, and check.message and check.hint give the
	// text.
	const SettingsCheck check = CheckAndConvertSettings(ReadFields(), HasImagePart(), volumeProber, LocaleDecimalPoint());
	if (!check.ok)
	{
		// "_1_" stands for the volume token, or the refused text of the field.
		std::u16string message = ReplacePlaceholder(FromWxString(TranslateLabel(check.message)), check.token);
		if (check.hint != nullptr)
			message += u"\n" + FromWxString(TranslateLabel(check.hint));
		ShowMessage(ToWxString(message), wxOK | wxICON_ERROR | wxCENTRE);
		// Without a text widget for check.field, the keyboard focus stays where it was.
		if (wxTextCtrl* field = FieldWidget(check.field))
		{
			// A field on a page not shown could take the focus unseen: show its page first.
			for (size_t page = 0; page < m_notebook->GetPageCount(); ++page)
				if (m_notebook->GetPage(page) == field->GetParent())
					m_notebook->ChangeSelection(page);
			field->SetFocus();
		}
		return;
	}
	// A change the backend did not take stays in the window for another try.
	const wxWeakRef<wxWindow> hadKeyboard(wxWindow::FindFocus());
	const ChangeAnswer answer = UpdateSettings(BuildSettingsText(check.newSettings, *settingsReader), clock_);
	// Returns without closing, so the user's values stay in the window for another "Ok".
	if (!answer.Ok())
	{
		ShowSaveFailure(hadKeyboard, kSettingsNotSavedText, answer);
		return;
	}
	// Reached only after the backend accepted the change.
	CloseWindow(*this);
}

void Settings::OnAbort(wxCommandEvent&)
{
	CloseWindow(*this);
}

// Only the image part builds this check box, so the event comes only then; it applies the same
// enabling rule as ShowFields.
void Settings::OnImageActiveToggled(wxCommandEvent&)
{
	const bool active = m_image_active->GetValue();
	m_update_freq_image_incr->Enable(active);
	m_update_freq_image_full->Enable(active);
}
