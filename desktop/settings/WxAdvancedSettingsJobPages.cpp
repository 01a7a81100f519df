// The Network Folders, Backup and Selective Sync pages of the advanced
// settings dialog. Their pages are laid out with the dialog; their refreshes
// and handlers are not written yet and leave the pages as laid out.
#include "WxAdvancedSettingsDialog.h"

#include <wx/hyperlink.h>

void WxAdvancedSettingsDialog::updateNetworkFolderData(bool) {}
void WxAdvancedSettingsDialog::updateBackupFolderData(bool) {}
void WxAdvancedSettingsDialog::updateLimitedFoldersData() {}
void WxAdvancedSettingsDialog::updateJobsVectorAndListbox(bool, bool) {}

void WxAdvancedSettingsDialog::OnAddNetworkFolder(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnNetworkFolderScheduleChanged(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnNetworkFolderRunNow(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnNetworkFolderRemove(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnNetworkFolderListSelected(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnNetworkRemoteDelete(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnNetworkFolderOpenLocation(wxHyperlinkEvent&) {}
void WxAdvancedSettingsDialog::OnAddBackupFolder(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnBackupFolderListSelected(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnBackupFolderScheduleChanged(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnBackupFolderRunNow(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnBackupRemoveFolder(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnBackupFolderOpenLocation(wxHyperlinkEvent&) {}
void WxAdvancedSettingsDialog::OnBackupFolderOpenServerLocation(wxHyperlinkEvent&) {}
void WxAdvancedSettingsDialog::OnSendEmail(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnSelectRecurse(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnSelectiveSyncChanged(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnSelectiveSyncFolderListItemSelected(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnSelectiveSyncFolderAdded(wxCommandEvent&) {}
void WxAdvancedSettingsDialog::OnSelectiveSyncFolderRemoved(wxCommandEvent&) {}
