#include "DesktopNotice.h"

#include "Branding.h"

#include <glib.h>
#include <libnotify/notify.h>

#include <wx/filefn.h>
#include <wx/filename.h>

std::string desktopNoticeIcon() {
    const wxFileName picture(wxGetCwd(), "syncindicator.png");
    if (picture.FileExists())
        return picture.GetFullPath().utf8_string();
    return "emblem-synchronizing";
}

void showDesktopNotice(const std::string& summary, const std::string& body) {
    if (!notify_is_initted()) {
        // The notification library refuses an empty name and then aborts on
        // the first notice: the program's own name stands in for a product
        // name that is not set.
        const std::string& product = Orvane::Sync::Custom::gProductName;
        if (!notify_init(product.empty() ? "syncclient" : product.c_str()))
            return;
    }
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    NotifyNotification* notice =
        notify_notification_new(summary.c_str(), escaped, desktopNoticeIcon().c_str());
    g_free(escaped);
    notify_notification_show(notice, nullptr);
    g_object_unref(G_OBJECT(notice));
}
