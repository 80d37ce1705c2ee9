// Nodes of the shell namespace made from file-system paths (TShellFolder:
// the item id, the parent node, the item's own folder when it is one, its
// display and parsing names) and the helpers for item id lists, which are
// allocated through the shell's task allocator.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "winport/shell/shell_namespace.h"

namespace cv {

// The module's desktop folder and task allocator (borrowed), nil when the
// shell gave none.
IShellFolder* DesktopShellFolder();
IMalloc* ShellAllocator();

LPITEMIDLIST AllocItemIdList(uint32_t size);
// Frees the list when the allocator owns it and clears the variable.
void FreeItemIdList(LPITEMIDLIST& list);
// 0 for nil; else 2 (the terminator) plus the sizes of all items.
uint32_t ItemIdListSize(LPCITEMIDLIST list);
int32_t ItemIdCount(LPCITEMIDLIST list);
// The item after this one; nil at the terminator or for nil.
LPCITEMIDLIST NextItemId(LPCITEMIDLIST item);
LPITEMIDLIST CopyItemIdList(LPCITEMIDLIST list);
// The first list without its terminator, then the second.
LPITEMIDLIST ConcatItemIdLists(LPCITEMIDLIST first, LPCITEMIDLIST second);
// Cuts the last item in place: the list becomes its parent's; false for an
// empty list.
bool CutLastItemId(LPITEMIDLIST list);
LPITEMIDLIST CopyLastItemId(LPCITEMIDLIST list);

// The folder's (the desktop's for nil) name of the item; empty on failure.
std::u16string GetShellDisplayName(IShellFolder* folder, LPCITEMIDLIST item, DWORD flags);
bool FindChildItem(IShellFolder* folder, const std::u16string& name, LPITEMIDLIST& item, ULONG& attributes);
bool PathToItemId(IShellFolder* folder, const std::u16string& path, LPITEMIDLIST& item, ULONG& attributes);

class TShellFolder : public TRefObject {
 public:
  // The list is copied; an empty or nil list makes an empty node (no item
  // id, no folder, empty names).
  TShellFolder(TShellFolder* parent, LPCITEMIDLIST list);
  // An empty node when the path cannot be resolved.
  static TShellFolder* CreateFromPath(TShellFolder* parent, const std::u16string& path);

  TShellFolder* Parent;
  LPITEMIDLIST ItemId;
  IShellFolder* Folder;
  std::u16string ParsingName;
  std::u16string DisplayName;

  // The folder the item lives in: the parent's, or the desktop.
  IShellFolder* ParentFolder() const;

 protected:
  void Dispose() override;
};

}  // namespace cv
