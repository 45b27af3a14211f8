// The row driver when its inflater has no memory: the request fails with status 6 and
// "Unable to allocate memory for image.", never as success, for both sizes of image data (the
// small ones inflated by zlib and the large ones by igzip in a build with ISA-L).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/image.h"
#include "platform/platform.h"
#include "rows/inflater.h"
#include "support/last_error.h"
#include "support/plugin_image.h"
#include "support/png_writer.h"

namespace kx {
namespace {

using kxtest::last_error;

TEST(RowDriver, AnInflaterWithoutMemoryFailsTheRequest) {
    for (uint32_t height : {4u, 400u}) {
        SCOPED_TRACE(height);
        kxtest::PluginImage image(kxtest::encode_png(kxtest::random_image(200, height, 8, 2, 9)));
        ASSERT_EQ(image.init(), STATUS_OK);
        ASSERT_EQ(image.build_dib(), STATUS_OK);
        ASSERT_EQ(image.open(), STATUS_OK);
        // The state a start that cannot allocate leaves: none.
        auto *img = static_cast<PngImage *>(platform::mem_lock(image.handle()));
        ASSERT_NE(img, nullptr);
        inflater_end(*img);
        platform::mem_unlock(image.handle());

        image.read_expecting(STATUS_NO_ROOM, height);
        EXPECT_EQ(last_error(), "Unable to allocate memory for image.");
        image.read_expecting(STATUS_NO_ROOM, 1); // and again, until a restart
    }
}

} // namespace
} // namespace kx
