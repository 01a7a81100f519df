// The window the program shows until its account window exists.
#include "PlaceholderWindow.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/image.h>

namespace {

// Share of pixels that are nearly white and of pixels that are dark.
void shares(const wxImage& image, double& white, double& dark) {
    long w = 0, d = 0;
    const long total = long(image.GetWidth()) * image.GetHeight();
    const unsigned char* p = image.GetData();
    for (long i = 0; i < total; ++i, p += 3) {
        const int sum = p[0] + p[1] + p[2];
        if (sum > 3 * 240)
            ++w;
        else if (sum < 3 * 100)
            ++d;
    }
    white = total ? double(w) / total : 0;
    dark = total ? double(d) / total : 0;
}

TEST(PlaceholderWindow, ShowsTheProductAndIsSavedAsAScreenshot) {
    PlaceholderWindow* window = new PlaceholderWindow("Cirvault", "/home/u/Cirvault", "/home/u/CirvaultSyncData/client");
    EXPECT_EQ("Cirvault Sync", window->GetTitle());
    window->Show();
    window->Raise();
    ASSERT_TRUE(pumpUntil([&] { return window->IsShownOnScreen(); }));

    // Painted once the white page with its dark text is on the screen.
    std::string path;
    const bool painted = pumpUntil([&] {
        path = saveScreenshot(window, "placeholder");
        if (path.empty())
            return false;
        wxImage image(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
        double white = 0, dark = 0;
        shares(image, white, dark);
        return white > 0.5 && dark > 0.001;
    });
    window->Destroy();
    EXPECT_TRUE(painted);
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(wxFileName::FileExists(wxString::FromUTF8(path)));
}

} // namespace
