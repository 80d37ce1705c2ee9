// A real show, packed by the orvpack program and laid out on disk: its
// pictures, read through the accessor, equal the reference decoders' output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/cvColorProfile.h"
#include "imaging/cvPixelFormat.h"
#include "show/cvOrvLoader2.h"
#include "tests/imaging/JpegTestFiles.h"
#include "tests/show/AccessorTestTools.h"

namespace cv {
namespace {

using namespace accessortest;
using jpegtest::ReadPnm;
using jpegtest::TPnm;

// Level 0 of a picture as RGB bytes, rows top down.
TPnm PictureRgb(TImage* picture) {
  // Asks for 24-bit pixels, which the Lines24 loop below relies on.
  auto* bitmap = static_cast<TSysBitmap*>(picture->Store->GetBitmap(0, R8G8B8, &TSysBitmap::ClassInfo));
  TPnm out;
  out.Width = bitmap->Width;
  out.Height = bitmap->Height;
  out.Channels = 3;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      TFColor p = bitmap->Lines24(y)[x];
      // Picked by name because the bitmap keeps blue first, while the reference files hold red
      // first.
      out.Pixels.insert(out.Pixels.end(), {p.R, p.G, p.B});
    }
  return out;
}

// Compares byte for byte, without tolerance. The sizes are asserted first so that the loop stays
// within both arrays, and the differing bytes are counted to give one failure instead of
// thousands. A failed ASSERT leaves only this function, not the test that called it.
void ExpectSamePicture(const TPnm& got, const TPnm& expected) {
  ASSERT_EQ(got.Width, expected.Width);
  ASSERT_EQ(got.Height, expected.Height);
  ASSERT_EQ(expected.Channels, 3);
  ASSERT_EQ(got.Pixels.size(), expected.Pixels.size());
  size_t differing = 0;
  for (size_t i = 0; i < got.Pixels.size(); ++i) differing += got.Pixels[i] != expected.Pixels[i];
  EXPECT_EQ(differing, 0u);
}

class ShowPicturesTest : public TFolderTest {
 protected:
  // Makes the pictures and their references with command line tools. The order counts, as each
  // step reads what an earlier one wrote.
  void SetUp() override {
    TFolderTest::SetUp();
    folder_ = dir_.string();
    // The exclamation mark forces exactly 400 by 300 whatever the shape of the source picture.
    jpegtest::Run("convert logo: -resize 400x300! -quality 92 '" + folder_ + "/photo.jpg'");
    // Orientation 6 asks for a quarter turn clockwise when shown; the pixels themselves stay as
    // they are.
    jpegtest::Run("exiftool -q -overwrite_original -Orientation#=6 '" + folder_ + "/photo.jpg'");
    // djpeg ignores the orientation, so this reference is the unturned picture. The DCT method
    // matters because another one may round differently and the comparison is exact.
    jpegtest::Run("djpeg -dct fast -pnm -outfile '" + folder_ + "/photo.ppm' '" + folder_ + "/photo.jpg'");
    jpegtest::Run("convert '" + folder_ + "/photo.ppm' -rotate 90 '" + folder_ + "/turned.ppm'");
    jpegtest::Run("convert logo: -resize 120x80! -type TrueColor '" + folder_ + "/pic.png'");
    jpegtest::Run("convert '" + folder_ + "/pic.png' -depth 8 '" + folder_ + "/pic.ppm'");
  }
  // An ASSERT may have left the test while a show was still the current one, so the locator is
  // cleared here as well.
  void TearDown() override {
    SetCurrentShowLocator(nullptr);
    SetOutputColorProfile(nullptr, true);
    SetColorManagementOff(false);
    TFolderTest::TearDown();
  }

  void ExpectShowPictures(TOrvShowLocator* locator) {
    // Asked for with a capital P although the project writes photo.jpg, so the lookup must ignore
    // case.
    auto photo = Own(locator->Accessor->OpenImage(u"C:\\Authoring\\Photo.jpg"));
    ASSERT_TRUE(photo);
    // The stored 400 by 300 picture comes out as 300 by 400 after its quarter turn.
    EXPECT_EQ(photo->Params.Size.cx, 300);
    EXPECT_EQ(photo->Params.Size.cy, 400);
    ExpectSamePicture(PictureRgb(photo.Get()), ReadPnm(folder_ + "/turned.ppm"));
    // The same file under its old name is mapped, and not turned: the
    // rotation belongs to the name the show asks for.
    auto old = Own(locator->Accessor->OpenImage(u"D:\\Old\\photo.jpg"));
    // Two steps of the file map lead here: the D: name to the C: name, and that to the target.
    ExpectSamePicture(PictureRgb(old.Get()), ReadPnm(folder_ + "/photo.ppm"));
    auto pic = Own(locator->Accessor->OpenImage(u"C:\\Authoring\\pic.png"));
    ExpectSamePicture(PictureRgb(pic.Get()), ReadPnm(folder_ + "/pic.ppm"));
  }

  // Both shows share this text and differ only in the targets: entry names inside the container,
  // or paths on disk. The rotation is keyed by the C: name, the one the show uses, not by the
  // target.
  std::string Project(const std::string& photoTarget, const std::string& pngTarget) const {
    return "[Main]\r\nOrvVersion=9.0\r\nColorManagement=*\r\n[FileMap]\r\n"
           ";\"D:\\Old\\photo.jpg\"=\"C:\\Authoring\\photo.jpg\"\r\n"
           ";\"C:\\Authoring\\photo.jpg\"=\"" + photoTarget + "\"\r\n"
           ";\"C:\\Authoring\\pic.png\"=\"" + pngTarget + "\"\r\n"
           "[RotationState]\r\n;\"C:\\Authoring\\photo.jpg\"=6\r\n";
  }

  // The folder as plain text, set between single quotes in the shell commands.
  std::string folder_;
};

TEST_F(ShowPicturesTest, APackedShowAndTheSameShowOnDiskGiveTheReferencePictures) {
  WriteFile("project.orv", Project("Media\\photo.jpg", "Media\\pic.png"));
  WriteFile("cube.cvgfx", DifferenceCube());
  const std::string orvpack = std::string(CV_BINARY_DIR) + "/tools/orvpack";
  // The number closing each entry is its mode. The photo and the PNG get different ones, so the
  // pictures are read back through more than one way of storing.
  jpegtest::Run("'" + orvpack + "' -o '" + folder_ + "/show.ovshow' --entry Project.orv '" + folder_ + "/project.orv' 1" +
      " --entry 'Media\\photo.jpg' '" + folder_ + "/photo.jpg' 0" + " --entry 'Media\\pic.png' '" + folder_ +
      "/pic.png' 2" + " --entry 'ColorSpaceExe_AdobeRGB].CVGFX' '" + folder_ + "/cube.cvgfx' 1");
  std::u16string error;
  auto packed = Own(OpenPackedShow(Path("show.ovshow"), error));
  ASSERT_TRUE(packed) << Utf8(error);
  EXPECT_TRUE(packed->Packed);
  EXPECT_EQ(packed->Version, u"9.0");
  ExpectShowPictures(packed.Get());
  // "*": the output profile is FunkyRGB, and AdobeRGB pictures go through
  // the cube the show carries.
  SetCurrentShowLocator(packed.Get());
  EXPECT_EQ(GetOutputColorProfile(), ProfileFunkyRGB);
  auto transform = Own(CreateColorTransform(ProfileAdobeRGB, nullptr));
  // The dynamic type shows that the show's own cube is used; for sRGB, next, no transform is made
  // at all.
  EXPECT_TRUE(dynamic_cast<TEmbededColorTransform*>(transform.Get()));
  EXPECT_FALSE(Own(CreateColorTransform(ProfileSRGB, nullptr)));
  // Keeps the packed show's profile and cube out of the second half, where the disk show is not
  // made current.
  SetCurrentShowLocator(nullptr);

  const std::string media = folder_ + "/Media";
  // The Media folder appears only now, so the packed show cannot have read its pictures from
  // there.
  std::filesystem::create_directories(media);
  std::filesystem::copy_file(folder_ + "/photo.jpg", media + "/photo.jpg");
  std::filesystem::copy_file(folder_ + "/pic.png", media + "/pic.png");
  // Here the targets are full paths on disk, and the same checks must hold as for the container.
  auto disk = Own(OpenProjectShow(WriteFile("disk.orv", Project(media + "/photo.jpg", media + "/pic.png"))));
  ASSERT_TRUE(disk);
  EXPECT_FALSE(disk->Packed);
  ExpectShowPictures(disk.Get());
}

}  // namespace
}  // namespace cv
