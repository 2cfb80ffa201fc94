// The application icon: PNG files written by python3 (zlib and struct) into a
// bundle folder, found by the Info.plist conventions, hashed as stored and
// sent as PNG data that python3 decodes back to the same pixels.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "crashreporter/CLSAppIconController.h"
#include "platform/Files.h"
#include "platform/ui/PNGImage.h"

namespace fs = std::filesystem;
using platform::Value;
using testsupport::runCommand;

namespace {

// The script path from LANTREL_PNG_TOOL is joined to the neighbouring literals at compile time, so
// the macro must expand to a string literal.
std::string pngTool() { return testsupport::python3() + " " LANTREL_PNG_TOOL " "; }

// Runs the tool's "make" command with the path in single quotes; ASSERT_EQ inside this void helper
// returns only from the helper, not from the calling test.
void makePNG(const fs::path& path, int width, int height, const std::string& options = "") {
    int status = 0;
    runCommand(pngTool() + "make '" + path.string() + "' " + std::to_string(width) + " " + std::to_string(height) +
                   " " + options,
               &status);
    ASSERT_EQ(status, 0) << path;
}

// "WIDTH HEIGHT SHA1-of-RGBA" of a PNG file, by python3.
std::string pixelsOf(const fs::path& path) {
    // The command's exit status is not checked; a failed run returns whatever it printed.
    return runCommand(pngTool() + "pixels '" + path.string() + "'");
}

Value strings(std::initializer_list<const char*> names) {
    Value array = Value::array();
    for (const char* name : names) array.append(Value(name));
    return array;
}

// Builds the nested CFBundlePrimaryIcon layout; UIPrerenderedIcon is set only when a value is
// given, so both "absent" and "false" can be tested.
Value modernIcons(Value files, std::optional<bool> prerendered = std::nullopt) {
    Value primary = Value::dictionary({{"CFBundleIconFiles", std::move(files)}});
    if (prerendered) primary.set("UIPrerenderedIcon", Value(*prerendered));
    return Value::dictionary({{"CFBundlePrimaryIcon", primary}});
}

struct File {
    const char* name;
    int size;  // square, in pixels
};

// chosen is the file expected to be picked, or nullopt when no icon is expected; size and
// prerendered are the values that icon should report.
struct Case {
    const char* title;
    std::vector<File> files;
    Value info;
    std::optional<const char*> chosen;  // nothing: no icon
    int size = 0;
    bool prerendered = false;
};

}  // namespace

TEST(CLSAppIcon, SearchOrderAlternatesAndSurfaceCap) {
    const std::vector<Case> cases = {
        {"180x180 is never chosen, 152x152 is (alternates of a name without extension)",
         {{"AppIcon.png", 76}, {"AppIcon@2x.png", 152}, {"AppIcon@2x~ipad.png", 180}},
         Value::dictionary({{"CFBundleIconFiles", strings({"AppIcon"})}}), "AppIcon@2x.png", 152},
        {"the ~ipad alternate",
         {{"AppIcon60.png", 60}, {"AppIcon60~ipad.png", 120}},
         Value::dictionary({{"CFBundleIcons", modernIcons(strings({"AppIcon60"}), true)}}), "AppIcon60~ipad.png", 120,
         true},
        {"CFBundleIcons~ipad before CFBundleIcons",
         {{"Pad.png", 72}, {"Phone.png", 114}},
         Value::dictionary({{"CFBundleIcons", modernIcons(strings({"Phone"}))},
                            {"CFBundleIcons~ipad", modernIcons(strings({"Pad"}))}}),
         "Pad.png", 72},
        {"a name with .png gets no alternates",
         {{"Logo.png", 57}, {"Logo@2x.png", 114}},
         Value::dictionary({{"CFBundleIconFile", Value("Logo.png")}}), "Logo.png", 57},
        {"the extension is compared without case",
         {{"Logo.PNG", 57}, {"Logo.PNG@2x", 114}},
         Value::dictionary({{"CFBundleIconFiles", strings({"Logo.PNG"})}}), "Logo.PNG", 57},
        {"a malformed modern field gives way to the legacy array",
         {{"Old.png", 100}},
         Value::dictionary({{"CFBundleIcons", Value("Phone")}, {"CFBundleIconFiles", strings({"Old"})}}), "Old.png",
         100},
        {"the classic names last",
         {{"Icon.png", 57}, {"Icon-72@2x.png", 144}, {"Icon-Small@2x.png", 58}},
         Value::dictionary(), "Icon-72@2x.png", 144},
        {"a file that is not a PNG is passed over",
         {{"Icon.png", 57}},
         Value::dictionary({{"CFBundleIconFiles", strings({"Broken"})}}), "Icon.png", 57},
        {"names outside the bundle are skipped",
         {},
         Value::dictionary({{"CFBundleIconFiles", strings({"../Outside", "/etc/Outside"})}}), std::nullopt},
        {"only icons over the cap: none", {{"Big.png", 180}},
         Value::dictionary({{"CFBundleIconFile", Value("Big")}}), std::nullopt},
        {"no icon at all", {}, Value::dictionary(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        testsupport::TempDir bundle;
        // Each file its own pixels, so that the hash tells which was chosen.
        int seed = 0;
        // Seeds 1, 2, 3 and so on give each file different pixels.
        for (const File& f : c.files) makePNG(bundle / f.name, f.size, f.size, "--seed " + std::to_string(++seed));
        // Every bundle holds a non-PNG Broken.png, so a name that resolves to it must be skipped
        // in favour of the next candidate.
        testsupport::writeFile(bundle / "Broken.png", "not a picture");
        // A real 57x57 PNG is placed next to the bundle folder, outside it, and removed again
        // right after the lookup.
        makePNG(bundle.path().parent_path() / (bundle.path().filename().string() + "-Outside.png"), 57, 57);
        CLSAppIconController controller(c.info, bundle.path());
        auto icon = controller.applicationIcon();
        fs::remove(bundle.path().parent_path() / (bundle.path().filename().string() + "-Outside.png"));
        if (!c.chosen) {
            EXPECT_EQ(icon, nullptr);
            continue;
        }
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->width(), c.size);
        EXPECT_EQ(icon->height(), c.size);
        EXPECT_EQ(icon->prerendered(), c.prerendered);
        EXPECT_TRUE(icon->isWithinMaxSurfaceArea());
        // The hash is of the chosen file as stored.
        EXPECT_EQ(icon->dataHash(), runCommand("sha1sum '" + (bundle / *c.chosen).string() + "'").substr(0, 40))
            << "chosen file differs";
    }
}

TEST(CLSAppIcon, UploadedDataIsTheSamePictureReencoded) {
    testsupport::TempDir bundle;
    // Two contrasting inputs: a square image at maximum compression, and a non-square greyscale
    // one.
    makePNG(bundle / "Icon.png", 152, 152, "--level 9");
    makePNG(bundle / "Gray.png", 40, 30, "--gray --seed 3");
    for (const char* name : {"Icon.png", "Gray.png"}) {
        SCOPED_TRACE(name);
        CLSAppIconController controller(Value::dictionary({{"CFBundleIconFile", Value(name)}}), bundle.path());
        auto icon = controller.applicationIcon();
        ASSERT_NE(icon, nullptr);
        const fs::path sent = bundle / "sent.png";
        // The bytes the icon would send are written to a file so python3 can decode them.
        ASSERT_TRUE(platform::files::replaceAtomically(sent, icon->data()));
        // Equal pixel digests but different file bytes show the data is the same picture
        // re-encoded, not a copy of the stored file.
        EXPECT_EQ(pixelsOf(sent), pixelsOf(bundle / name));
        EXPECT_NE(testsupport::readFile(sent), testsupport::readFile(bundle / name));
    }
}

TEST(CLSAppIcon, HashFollowsTheStoredFileNotThePicture) {
    // The same pixels compressed differently: other bytes, other hash, the
    // same data sent.
    testsupport::TempDir one, two;
    makePNG(one / "Icon.png", 100, 100, "--level 1");
    makePNG(two / "Icon.png", 100, 100, "--level 9");
    ASSERT_EQ(pixelsOf(one / "Icon.png"), pixelsOf(two / "Icon.png"));
    // An empty Info dictionary falls back to the classic names, which find Icon.png.
    auto first = CLSAppIconController(Value::dictionary(), one.path()).applicationIcon();
    auto second = CLSAppIconController(Value::dictionary(), two.path()).applicationIcon();
    auto again = CLSAppIconController(Value::dictionary(), one.path()).applicationIcon();
    ASSERT_TRUE(first && second && again);
    EXPECT_NE(first->dataHash(), second->dataHash());
    // Reading the same stored file twice gives the same hash.
    EXPECT_EQ(first->dataHash(), again->dataHash());
    // Both re-encodings of the same pixels produce identical bytes even though the stored files
    // differ.
    EXPECT_EQ(first->data(), second->data());
}

TEST(CLSAppIcon, PictureClaimingAHugeSizeIsNotDecoded) {
    // A header of 20000 x 20000 pixels before the data of 2 x 2: the size
    // is read, nothing is allocated for it, and no icon comes of it.
    testsupport::TempDir dir;
    // The tool writes a header claiming 20000 x 20000 over image data for 2 x 2.
    makePNG(dir / "Icon.png", 2, 2, "--claim 20000 20000");
    auto bytes = *platform::files::readFile(dir / "Icon.png");
    // Only the header is read here, so the claimed size comes back.
    auto size = platform::PNGImage::sizeOfPNG(bytes);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, 20000u);
    EXPECT_FALSE(platform::PNGImage::decode(bytes));
    // Even with the expected size passed as 2 x 2, no icon is built from this file.
    EXPECT_EQ(CLSIcon::withPNGImageAtPath(dir / "Icon.png", 2, 2, false), nullptr);
}
