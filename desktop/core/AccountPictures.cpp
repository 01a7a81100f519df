#include "AccountPictures.h"

namespace Orvane {
namespace Sync {

PictureSize fitLoginPicture(PictureSize size) {
    if (size.width <= LOGIN_PICTURE_BOX.width && size.height <= LOGIN_PICTURE_BOX.height)
        return size;
    const double widthRatio = static_cast<double>(size.width) / LOGIN_PICTURE_BOX.width;
    const double heightRatio = static_cast<double>(size.height) / LOGIN_PICTURE_BOX.height;
    // A very thin picture keeps one pixel: an empty picture cannot be saved.
    auto cut = [](double pixels) { return pixels < 1.0 ? 1 : static_cast<int>(pixels); };
    if (widthRatio > heightRatio)
        return {LOGIN_PICTURE_BOX.width, cut(size.height / widthRatio)};
    return {cut(size.width / heightRatio), LOGIN_PICTURE_BOX.height};
}

} // namespace Sync
} // namespace Orvane
