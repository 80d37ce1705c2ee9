/*
 * Tests a popup menu that the shell fills with its own entries. On Rebuild the menu offers the
 * shell a range of command ids above those already in use and reserves what the shell takes.
 * FindItemById later turns such an id back into an offset and has the shell run that verb. A fake
 * shell menu records each request, so the ids, the verbs and the reference count can be checked.
 */
#include "platform/win/winExplorerMenu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/cvUTF8.h"
#include "winport/user32/user32_menus.h"

namespace cv {
namespace {

// A shell menu that adds count entries and records what it was asked.
class TFakeShellMenu : public IContextMenu3 {
 public:
  explicit TFakeShellMenu(UINT count) : count_(count) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    // Only the two newer interfaces are granted. They lie on one inheritance chain, so the same
    // pointer serves for both.
    if (!IsEqualGUID(iid, IID_IContextMenu2) && !IsEqualGUID(iid, IID_IContextMenu3)) return E_NOINTERFACE;
    AddRef();
    *object = this;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Never deletes the object, because the fake lives on the test's stack. The count starts at 1
  // for the test itself.
  ULONG Release() override { return --refs; }
  HRESULT QueryContextMenu(HMENU menu, UINT index, UINT first, UINT last, UINT flags) override {
    queries.push_back({first, last, flags});
    for (UINT i = 0; i < count_; ++i) {
      std::u16string text = u"verb";
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_ID | MIIM_STRING;
      info.wID = first + i;
      info.dwTypeData = text.data();
      InsertMenuItemW(menu, index + i, TRUE, &info);
    }
    // On success the shell returns the highest id offset used plus one, which for entries numbered
    // from 0 is the count.
    return static_cast<HRESULT>(count_);
  }
  HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override {
    // The verb field holds a small number in place of a string pointer, so it is read back as an
    // integer.
    invoked.push_back(static_cast<int>(reinterpret_cast<uintptr_t>(info->lpVerb)));
    sizes.push_back(info->cbSize);
    shows.push_back(info->nShow);
    return S_OK;
  }
  HRESULT GetCommandString(UINT_PTR, UINT, UINT*, LPSTR, UINT) override { return E_NOTIMPL; }
  HRESULT HandleMenuMsg(UINT, WPARAM, LPARAM) override { return E_NOTIMPL; }
  HRESULT HandleMenuMsg2(UINT, WPARAM, LPARAM, LRESULT*) override { return E_NOTIMPL; }

  struct Query {
    UINT first, last, flags;
  };
  std::vector<Query> queries;
  std::vector<int> invoked;
  std::vector<DWORD> sizes;
  std::vector<int> shows;
  ULONG refs = 1;

 private:
  UINT count_;
};

TEST(ExplorerMenu, TheShellGetsIdsAboveThoseInUseAndABoundNotBelowThem) {
  TFakeShellMenu shell(3);
  // Holding an id of its own makes sure that at least one is in use when the shell's range is
  // chosen.
  const uint16_t taken = AllocMenuCommandId();
  const int32_t highest = HighestMenuCommandId();
  {
    // The shell menu takes over a reference of its own.
    shell.AddRef();
    auto menu = TRef<TCvExplorerMenu>::Adopt(New<TCvExplorerMenu>(New<TShellMenu>(&shell)));
    EXPECT_EQ(menu->Shell->Used(), static_cast<IContextMenu*>(&shell)) << "the newest interface is used";
    menu->Handle = CreatePopupMenu();
    menu->Rebuild();
    ASSERT_EQ(shell.queries.size(), 1u);
    const TFakeShellMenu::Query& q = shell.queries[0];
    EXPECT_EQ(static_cast<int32_t>(q.first), highest + 1);
    EXPECT_GE(q.last, q.first) << "the last id offered lies at or above the first";
    EXPECT_LE(q.last, 0xFFFFu);
    EXPECT_EQ(q.flags & CMF_EXPLORE, CMF_EXPLORE);
    EXPECT_EQ(GetMenuItemCount(menu->Handle), 3);
    EXPECT_EQ(menu->FirstId, static_cast<int32_t>(q.first));
    // With a highest id of 10, the shell is offered 11 and up, its three entries get 11 to 13, and
    // LastId is 14.
    EXPECT_EQ(menu->LastId, menu->FirstId + 3);
    EXPECT_EQ(HighestMenuCommandId(), menu->LastId) << "the shell's ids are reserved";
    const uint16_t next = AllocMenuCommandId();
    EXPECT_GT(next, menu->LastId) << "nothing else is handed a shell id";
    ReleaseMenuCommandId(next);

    menu->Rebuild();
    // A second query would add the same entries again under new ids.
    EXPECT_EQ(shell.queries.size(), 1u) << "a filled menu is not asked again";

    TCvMenuItem* item = nullptr;
    // The result is false and item stays null even though the id belongs to the shell: the verb
    // runs as a side effect, and no menu item of the program stands behind it.
    EXPECT_FALSE(menu->FindItemById(static_cast<uint16_t>(menu->FirstId + 2), item));
    EXPECT_EQ(item, nullptr);
    ASSERT_EQ(shell.invoked, std::vector<int>{2}) << "the verb is the offset from the first id";
    // The size of CMINVOKECOMMANDINFO in a 64-bit build.
    EXPECT_EQ(shell.sizes[0], 56u);
    EXPECT_EQ(shell.shows[0], SW_SHOWNORMAL);
    // An id just past the reserved range must not reach the shell.
    EXPECT_FALSE(menu->FindItemById(static_cast<uint16_t>(menu->LastId + 1), item));
    EXPECT_EQ(shell.invoked.size(), 1u);
    DestroyMenu(menu->Handle);
    // Cleared so that the menu object does not keep a destroyed handle when it is released at the
    // end of the block.
    menu->Handle = nullptr;
  }
  EXPECT_EQ(shell.refs, 1u) << "every interface is released";
  EXPECT_EQ(HighestMenuCommandId(), highest) << "the reserved ids go with the menu";
  ReleaseMenuCommandId(taken);
}

// For a real path the folder is found but offers no shell menu, so Rebuild must cope with a null
// Shell and add nothing.
TEST(ExplorerMenu, AFileHereHasNoShellMenu) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "explorer_menu_test.txt";
  { FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  auto menu = TRef<TCvExplorerMenu>::Adopt(New<TCvExplorerMenu>(Utf8ToUtf16(file.string())));
  EXPECT_NE(menu->Folder, nullptr);
  EXPECT_EQ(menu->Shell, nullptr);
  menu->Handle = CreatePopupMenu();
  menu->Rebuild();
  EXPECT_EQ(GetMenuItemCount(menu->Handle), 0);
  DestroyMenu(menu->Handle);
  menu->Handle = nullptr;
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace cv
