/*
 * Registers a one-entry table and follows the resource path from find through load to lock,
 * comparing size and bytes with the source array.
 */
#include "winport/kernel32/kernel32_resources.h"

#include <gtest/gtest.h>

#include <cstring>

#include "winport/internal/resources.h"
#include "winport/kernel32/kernel32.h"

namespace {

const unsigned char kLogo[] = {1, 2, 3, 4, 5};
const winport::EmbeddedResource kTable[] = {{"LOGO", kLogo, sizeof(kLogo)}};

TEST(Resources, AreFoundByNameWithoutRegardToCase) {
  winport::RegisterEmbeddedResources(kTable, 1);
  for (const char16_t* name : {u"LOGO", u"logo", u"Logo"}) {
    HRSRC r = FindResourceW(nullptr, name, RT_RCDATA);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, r), sizeof(kLogo));
    const void* data = LockResource(LoadResource(GetModuleHandleW(nullptr), r));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::memcmp(data, kLogo, sizeof(kLogo)), 0);
  }
  EXPECT_EQ(FindResourceW(nullptr, u"LOGOS", RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // The name exists but the type does not, and the error tells this apart from an unknown name.
  EXPECT_EQ(FindResourceW(nullptr, u"LOGO", MAKEINTRESOURCEW(3)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(7), RT_RCDATA), nullptr);
  // Embedded resources belong to the executable, so the handle of another module finds none.
  EXPECT_EQ(FindResourceW(GetModuleHandleA("user32"), u"LOGO", RT_RCDATA), nullptr);
}

}  // namespace
