// The sizes of the account pictures kept in the data folder after a sign-in:
// "profile.png" always 64 by 64, "login.png" fitted into 200 by 50 with its
// proportions kept.
#pragma once

namespace Orvane {
namespace Sync {

struct PictureSize {
    int width;
    int height;
    bool operator==(const PictureSize& other) const { return width == other.width && height == other.height; }
};

const PictureSize PROFILE_PICTURE_SIZE{64, 64};
const PictureSize LOGIN_PICTURE_BOX{200, 50};

// The size of a login picture of that size: unchanged when it fits the box;
// otherwise scaled by the larger of the two ratios to the box, cut to whole
// pixels (at least one).
PictureSize fitLoginPicture(PictureSize size);

} // namespace Sync
} // namespace Orvane
