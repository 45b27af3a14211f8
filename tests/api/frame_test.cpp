// The plug-in's frame as a host sees it: signature, version, fixed answers, error messages
// per thread, and refusal of handles that do not name an image.
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kxpng.h"
#include "support/plugin_image.h"

namespace {

const unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// The buffer has at least one byte, so even size 0 passes a valid pointer, while the plug-in still
// receives the size as given. The '#' fill would show up in the result if the text were not
// terminated.
std::string error_text(int32_t size = 256) {
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 1, '#');
    EXPECT_EQ(KXDLerror_string(buffer.data(), size), 1);
    return std::string(buffer.c_str());
}

// Records error 4 on the calling thread.
void record_bad_handle() { ASSERT_EQ(KXDLimg_name(nullptr), STATUS_BAD_HANDLE); }

TEST(Signature, RecognisesExactlyThePngSignature) {
    EXPECT_EQ(KXDLverify_img(kSignature), 1);
    for (int at = 0; at < 8; ++at) {
        // Low bit, top bit and all bits: 24 near misses, each wrong in a single byte.
        for (int flip : {0x01, 0x80, 0xFF}) {
            unsigned char bytes[8];
            std::memcpy(bytes, kSignature, 8);
            bytes[at] = static_cast<unsigned char>(bytes[at] ^ flip);
            EXPECT_EQ(KXDLverify_img(bytes), 0) << "byte " << at << " xor " << flip;
        }
    }
}

TEST(Version, SameConstantTextOnEveryCall) {
    const char *first = KXDLget_ver();
    EXPECT_STREQ(first, "PNG File Reader V1.0");
    // Compares the pointers, not the text: both calls must return the same address.
    EXPECT_EQ(KXDLget_ver(), first);
}

TEST(FixedAnswers, PrintRenderEscapeLeaveTheErrorSlot) {
    // The error is recorded first so that the last check can tell whether any call in between
    // cleared or replaced it.
    record_bad_handle();
    EXPECT_EQ(KXDLprint(), STATUS_NOT_AVAILABLE);
    EXPECT_EQ(KXDLrender(), 0);
    EXPECT_EQ(KXDLescape(), STATUS_NOT_PERFORMED);
    EXPECT_EQ(KXDLset_ext(nullptr, "png"), STATUS_OK);
    EXPECT_EQ(KXDLverify_img(kSignature), 1);
    EXPECT_EQ(error_text(), "Invalid image handle.");
}

TEST(ErrorString, EmptyOnAThreadWithoutErrors) {
    // A new thread is needed because earlier tests may have left an error on this one. "unset"
    // proves the lambda stored a result.
    std::string text = "unset";
    std::thread([&] { text = error_text(); }).join();
    EXPECT_EQ(text, "");
}

TEST(ErrorString, CutToTheBuffer) {
    record_bad_handle();
    // Ten bytes hold nine characters and the terminator; one byte holds the terminator alone. Size
    // 0 writes nothing, and a null buffer is accepted, both still returning 1.
    EXPECT_EQ(error_text(10), "Invalid i");
    EXPECT_EQ(error_text(1), "");
    char untouched = 'x';
    EXPECT_EQ(KXDLerror_string(&untouched, 0), 1);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(KXDLerror_string(nullptr, 100), 1);
}

TEST(ErrorString, ErrorsStayOnTheirThread) {
    std::string other;
    std::thread([&] {
        record_bad_handle();
        other = error_text();
    }).join();
    EXPECT_EQ(other, "Invalid image handle.");
    std::string fresh = "unset";
    // The previous thread's error must not carry over to a thread started after it.
    std::thread([&] { fresh = error_text(); }).join();
    EXPECT_EQ(fresh, "");
}

TEST(Handles, NullAndInventedHandlesAreRefused) {
    int local = 0;
    // The last handle points to readable memory that is no image, while 1 and the all-ones value
    // are not addresses to read from, so a handle has to be refused without relying on what it
    // points to.
    for (ImageHandle handle :
         {static_cast<ImageHandle>(nullptr), reinterpret_cast<ImageHandle>(1),
          reinterpret_cast<ImageHandle>(0x7FFFFFFF00000001ull),
          reinterpret_cast<ImageHandle>(~0ull), static_cast<ImageHandle>(&local)}) {
        SCOPED_TRACE(testing::Message() << handle);
        kxtest::expect_handle_refused(handle);
    }
}

} // namespace
