/*
 * Tests the two registry wrappers, winRegistry2 and winRegistryOld, against the registry store of
 * the winport layer. The fixture writes a .txt key with raw values, and the tests open it or keys
 * of their own through the wrappers and compare what comes back. The older wrapper works through a
 * global API gate, which one test swaps between a wide and a 9x form, so the fixture resets it
 * after each test. The last test needs no key and checks looked-up entry points and access masks.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/SysObj.h"
#include "platform/win/winRegistry2.h"
#include "platform/win/winRegistryOld.h"
#include "winport/advapi32/advapi32.h"
#include "winport/advapi32/advapi32_testing.h"

namespace {

using cv::TRef;

class RegistryClasses : public ::testing::Test {
 protected:
  void SetUp() override {
    winport::UseRegistryStore("");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"\\.txt", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The terminator is added by hand because Put stores exactly the characters it is given. This
    // value takes 16 bytes, Empty takes 2 and NoNul takes 6, with no terminator at all.
    Put(key, u"", std::u16string(u"txtfile") + u'\0');
    Put(key, u"Empty", std::u16string(1, u'\0'));
    Put(key, u"NoNul", u"abc");
    RegCloseKey(key);
  }
  void TearDown() override {
    cv::winRegistryOld::SetRegApiGate(nullptr);
    winport::UseRegistryStore("");
  }
  static void Put(HKEY key, const char16_t* name, const std::u16string& bytes) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size() * 2)),
              ERROR_SUCCESS);
  }
};

TEST_F(RegistryClasses, ReadStringCutsTheTerminatorAndKeepsTheTextOnFailure) {
  auto reg = TRef<cv::winRegistry2::TRegistry>::Adopt(cv::CreateRegistry());
  ASSERT_TRUE(reg.Get());
  // No key is open yet, so the size is -1 and the read below fails without touching the text.
  EXPECT_EQ(reg->GetValueSize(u""), -1);
  std::u16string text = u"kept";
  EXPECT_FALSE(reg->ReadString(u"", text));
  EXPECT_EQ(text, u"kept");
  ASSERT_TRUE(reg->OpenKey(HKEY_CLASSES_ROOT, u"\\.txt", cv::kRegAccessRead));
  struct Case {
    const char16_t* name;
    bool ok;
    const char16_t* text;
  } cases[] = {
      {u"", true, u"txtfile"},
      {u"Empty", true, u""},
      // A value without its NUL loses its last character, as the system's
      // reader always drops one.
      {u"NoNul", true, u"ab"},
      {u"Missing", false, u"kept"},
  };
  for (const Case& c : cases) {
    // The text is preset for each case, so a failed read can be told from one that empties it.
    text = u"kept";
    EXPECT_EQ(reg->ReadString(c.name, text), c.ok) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(reg->ReadStringDef(u"Missing", u"dflt"), u"dflt");
  // Sizes are in bytes and include the terminator: one UTF-16 NUL is 2.
  EXPECT_EQ(reg->GetValueSize(u"Empty"), 2);
}

TEST_F(RegistryClasses, OpeningAgainClosesTheFirstKey) {
  cv::winRegistry2::TRegistry* reg = cv::New<cv::winRegistry2::TRegistry>();
  ASSERT_TRUE(reg->OpenKey(HKEY_CLASSES_ROOT, u"\\.txt", cv::kRegAccessRead));
  HKEY first = reg->CurrentKey();
  ASSERT_TRUE(reg->OpenKey(HKEY_CLASSES_ROOT, u"", cv::kRegAccessRead));
  EXPECT_NE(reg->CurrentKey(), first);
  // Closing the old handle again must fail, which proves that the second OpenKey has already
  // closed it.
  EXPECT_EQ(RegCloseKey(first), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
  // A failed open does not fall back to the key that was open before; the object ends with no key.
  EXPECT_FALSE(reg->OpenKey(HKEY_CLASSES_ROOT, u"\\.none", cv::kRegAccessRead));
  EXPECT_FALSE(reg->IsOpen());
  reg->Free();
}

TEST_F(RegistryClasses, EnumKeyTakesALongNameThroughTheSecondCall) {
  // Windows gives 255 characters as the limit for a key name, so a buffer of that size cannot hold
  // this one. Both wrappers must still return all 300 characters.
  std::u16string longName(300, u'n');
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Enum\\" + longName).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  auto reg = TRef<cv::winRegistry2::TRegistry>::Adopt(cv::New<cv::winRegistry2::TRegistry>());
  auto gate = TRef<cv::winRegistryOld::TRegApiGate>::Adopt(cv::New<cv::winRegistryOld::TRegApiGate>());
  ASSERT_TRUE(reg->OpenKey(HKEY_CURRENT_USER, u"Enum", cv::kRegAccessRead));
  std::u16string name, gateName;
  ASSERT_TRUE(reg->EnumKey(reg->CurrentKey(), 0, name));
  EXPECT_EQ(name, longName);
  ASSERT_TRUE(gate->EnumKey(reg->CurrentKey(), 0, gateName));
  EXPECT_EQ(gateName, longName);
  EXPECT_FALSE(reg->EnumKey(reg->CurrentKey(), 1, name));
}

TEST_F(RegistryClasses, WrittenStringsReadBackThroughBothGates) {
  for (bool ansi : {false, true}) {
    cv::winRegistryOld::SetRegApiGate(ansi ? cv::New<cv::winRegistryOld::TRegApiGate9x>()
                                           : cv::New<cv::winRegistryOld::TRegApiGate>());
    auto reg = TRef<cv::winRegistryOld::TRegistry>::Adopt(cv::New<cv::winRegistryOld::TRegistry>());
    // Each pass has its own key, so the enumeration at index 0 below cannot meet a value written
    // by the other pass.
    const std::u16string path = ansi ? u"Software\\Ansi" : u"Software\\Wide";
    EXPECT_FALSE(reg->WriteString(u"v", u"x"));
    EXPECT_FALSE(reg->ValueExists(u"v"));
    ASSERT_TRUE(reg->CreateKeyAndClose(HKEY_CURRENT_USER, path));
    ASSERT_TRUE(reg->OpenKey(HKEY_CURRENT_USER, path, cv::kRegAccessAll));
    // These accented letters exist in Windows-1252, so a trip through that code page loses
    // nothing.
    const std::u16string text = u"Gr\u00FC\u00DFe, caf\u00E9";
    ASSERT_TRUE(reg->WriteString(u"Greeting", text));
    EXPECT_TRUE(reg->ValueExists(u"greeting"));
    std::u16string back;
    ASSERT_TRUE(reg->ReadString(u"Greeting", back)) << ansi;
    EXPECT_EQ(back, text) << ansi;
    ASSERT_TRUE(reg->WriteString(u"Nothing", u""));
    back = u"x";
    ASSERT_TRUE(reg->ReadString(u"Nothing", back));
    EXPECT_EQ(back, u"");
    // The names of values come back through the gate's own enumeration.
    char16_t name[16];
    // nameLength goes in as the room in characters and comes back as the length, here 8, which is
    // then used to build the string.
    DWORD nameLength = 16, type = 0, size = 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_TRUE(cv::winRegistryOld::GetRegApiGate()->EnumValue(key, 0, name, nameLength, type, size, nullptr));
    EXPECT_EQ(std::u16string(name, nameLength), u"Greeting");
    RegCloseKey(key);
  }
}

TEST(RegistryLookups, TheSaveEntryIsFoundAndTheFactoryIsInstalled) {
  EXPECT_NE(cv::GetRegSaveKeyExW(), nullptr);
  EXPECT_NE(cv::GetRegistryFactory(), nullptr);
  // Kinds outside 0 to 2 give an empty mask on either side of the range.
  struct Case {
    int32_t kind;
    REGSAM mask;
  } cases[] = {{0, KEY_READ}, {1, KEY_WRITE}, {2, KEY_ALL_ACCESS}, {3, 0}, {-1, 0}};
  for (const Case& c : cases) EXPECT_EQ(cv::RegAccessMask(c.kind), c.mask) << c.kind;
}

}  // namespace
