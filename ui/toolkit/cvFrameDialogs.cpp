/*
 * Defines the three factory pointers, nil at the start, and the life of the open request's file
 * list, made in the constructor and released on disposal.
 */
#include "ui/toolkit/cvFrameDialogs.h"

#include <utility>

#include "core/cvStrings.h"

namespace cv {

TOpenDialogFactory OpenDialogFactory = nullptr;
TSaveDialogFactory SaveDialogFactory = nullptr;
TFolderDialogFactory FolderDialogFactory = nullptr;

TFrameFormOpenDialog::TFrameFormOpenDialog(TRefObject* owner, void* ownerData)
    : Owner(owner), OwnerData(ownerData), FileNames(New<TStringList>()) {}

void TFrameFormOpenDialog::Dispose() {
  cv::Free(std::exchange(FileNames, nullptr));
  TRefObject::Dispose();
}

}  // namespace cv
