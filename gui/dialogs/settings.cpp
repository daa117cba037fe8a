#include "gui/dialogs/settings.h"

#include <wx/msgdlg.h>

#include "common/string_util.h"
#include "gui/backend_client.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/program_dir.h"
#include "gui/tray_state.h"
#include "gui/wx_text.h"

Settings::Settings()
	: GUISettings(TranslateLabel("Settings"))
{
	SetWindowIcon(*this);
	settingsReader = std::make_unique<CFileSettingsReader>(programDirUtf8 + "wendro/data/settings.cfg");
	ShowFields(LoadSettingsFields(*settingsReader, HasImagePart(), Utf8ToWide(GetHostNameText())));

	wxTextCtrl* numeric[] = {m_update_freq_incr, m_update_freq_full, m_max_file_incr, m_min_file_incr, m_max_file_full,
		m_min_file_full, m_startup_backup_delay, m_internet_server_port, m_update_freq_image_incr, m_update_freq_image_full,
		m_min_image_incr, m_max_image_incr, m_min_image_full, m_max_image_full};
	for (wxTextCtrl* field : numeric)
		if (field != nullptr)
			field->SetValidator(wxTextValidator(wxFILTER_NUMERIC));
	m_local_speed->SetValidator(MakeSpeedValidator());
	m_internet_speed->SetValidator(MakeSpeedValidator());
	m_computername->SetValidator(MakeNameValidator());

	Show(true);
}

Settings::~Settings() = default;

void Settings::ShowFields(const SettingsFields& f)
{
	auto set = [](wxTextCtrl* field, const std::u16string& text) { field->SetValue(ToWxString(text)); };
	set(m_update_freq_incr, f.update_freq_incr);
	set(m_update_freq_full, f.update_freq_full);
	if (HasImagePart())
	{
		set(m_update_freq_image_full, f.update_freq_image_full);
		m_image_active->SetValue(f.image_active);
		m_update_freq_image_full->Enable(f.image_active);
		m_update_freq_image_incr->Enable(f.image_active);
		set(m_update_freq_image_incr, f.update_freq_image_incr);
	}
	set(m_max_file_incr, f.max_file_incr);
	set(m_min_file_incr, f.min_file_incr);
	set(m_max_file_full, f.max_file_full);
	set(m_min_file_full, f.min_file_full);
	if (HasImagePart())
	{
		set(m_min_image_incr, f.min_image_incr);
		set(m_max_image_incr, f.max_image_incr);
		set(m_min_image_full, f.min_image_full);
		set(m_max_image_full, f.max_image_full);
	}
	set(m_computername, f.computername);
	set(m_backup_window, f.backup_window);
	set(m_exclude_files, f.exclude_files);
	set(m_include_files, f.include_files);
	set(m_startup_backup_delay, f.startup_backup_delay);
	if (HasImagePart())
		set(m_image_letters, f.image_letters);
	m_internet_mode_enabled->SetValue(f.internet_mode_enabled);
	m_internet_full_file_backups->SetValue(f.internet_full_file_backups);
	if (HasImagePart())
		m_internet_image_backups->SetValue(f.internet_image_backups);
	set(m_internet_server, f.internet_server);
	set(m_internet_server_port, f.internet_server_port);
	set(m_internet_authkey, f.internet_authkey);
	set(m_local_speed, f.local_speed);
	set(m_internet_speed, f.internet_speed);
	m_internet_compress->SetValue(f.internet_compress);
	m_internet_encrypt->SetValue(f.internet_encrypt);
}

SettingsFields Settings::ReadFields() const
{
	auto get = [](const wxTextCtrl* field) { return FromWxString(field->GetValue()); };
	SettingsFields f;
	f.update_freq_incr = get(m_update_freq_incr);
	f.update_freq_full = get(m_update_freq_full);
	if (HasImagePart())
	{
		f.update_freq_image_full = get(m_update_freq_image_full);
		f.update_freq_image_incr = get(m_update_freq_image_incr);
		f.image_active = m_image_active->GetValue();
		f.min_image_incr = get(m_min_image_incr);
		f.max_image_incr = get(m_max_image_incr);
		f.min_image_full = get(m_min_image_full);
		f.max_image_full = get(m_max_image_full);
		f.image_letters = get(m_image_letters);
		f.internet_image_backups = m_internet_image_backups->GetValue();
	}
	f.max_file_incr = get(m_max_file_incr);
	f.min_file_incr = get(m_min_file_incr);
	f.max_file_full = get(m_max_file_full);
	f.min_file_full = get(m_min_file_full);
	f.computername = get(m_computername);
	f.backup_window = get(m_backup_window);
	f.exclude_files = get(m_exclude_files);
	f.include_files = get(m_include_files);
	f.startup_backup_delay = get(m_startup_backup_delay);
	f.internet_mode_enabled = m_internet_mode_enabled->GetValue();
	f.internet_full_file_backups = m_internet_full_file_backups->GetValue();
	f.internet_server = get(m_internet_server);
	f.internet_server_port = get(m_internet_server_port);
	f.internet_authkey = get(m_internet_authkey);
	f.local_speed = get(m_local_speed);
	f.internet_speed = get(m_internet_speed);
	f.internet_compress = m_internet_compress->GetValue();
	f.internet_encrypt = m_internet_encrypt->GetValue();
	return f;
}

wxTextCtrl* Settings::FieldWidget(SettingsField field) const
{
	switch (field)
	{
	case SettingsField::None: return nullptr;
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
	case SettingsField::StartupBackupDelay: return m_startup_backup_delay;
	case SettingsField::ImageLetters: return m_image_letters;
	case SettingsField::InternetServerPort: return m_internet_server_port;
	}
	return nullptr;
}

void Settings::OnOk(wxCommandEvent&)
{
	const SettingsCheck check = CheckAndConvertSettings(ReadFields(), HasImagePart(), volumeProber);
	if (!check.ok)
	{
		std::u16string message = FromWxString(TranslateLabel(check.message));
		if (check.failedCheck == 14)
			message = ReplacePlaceholder(message, check.token);
		ShowMessage(ToWxString(message), wxOK | wxICON_ERROR | wxCENTRE);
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
	UpdateSettings(BuildSettingsText(check.newSettings, *settingsReader));
	CloseWindow(*this);
}

void Settings::OnAbort(wxCommandEvent&)
{
	CloseWindow(*this);
}

void Settings::OnImageActiveToggled(wxCommandEvent&)
{
	const bool active = m_image_active->GetValue();
	m_update_freq_image_incr->Enable(active);
	m_update_freq_image_full->Enable(active);
}
