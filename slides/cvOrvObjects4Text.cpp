/*
 * Turns lines of text into a raster picture and places, tints, shadows and hit-tests it as an
 * image object of a slide. Setters and loading record what changed; EnsurePicture compares that
 * with the parameters last applied and calls RebuildTextPicture, which expands macros, measures
 * the block, picks a raster scale and encodes the lot in a resource name for the file accessor. A
 * first picture is opened at once, while a later one can be rendered by the host's image-task
 * worker and swapped in by CompleteTextTask, the old one staying until then. A rasterized text
 * skips this and opens a ready picture by its image name. At program start the unit also hooks
 * itself into the object factory and the main image finder.
 */
#include "slides/cvOrvObjects4Text.h"

#include <algorithm>
#include <cmath>

#include "core/cvIni.h"
#include "core/cvStream.h"
#include "core/cvStrings.h"
#include "core/cvUtils.h"
#include "imaging/CustomNavBar.h"
#include "imaging/JpegExif.h"
#include "imaging/JpegIptc.h"
#include "imaging/cvColorProfile.h"
#include "show/cvOrvFileAccessor2.h"
#include "show/cvOrvLoader2.h"
#include "text/Orv_MacrosToTextParser.h"
#include "text/cvOrvTextThread.h"
#include "text/cvRectUtils.h"
#include "text/cvTextImage.h"

namespace cv::cvOrvObjects4 {

namespace {

constexpr char16_t kDefaultFont[] = u"Arial";
constexpr char16_t kTextKey[] = u"Text";
constexpr double kTextShadowFactorDivisor = 400.0;
constexpr double kTextShadowFactor = 1.1;
constexpr double kMinScaleY = 0.0001;

// Linear search for a row of the animated-field table by its exact name; -1 when no row has it.
// The helpers below keep the answer in a static, so the search runs once per name.
int32_t RowNamed(std::u16string_view name) {
  for (int32_t row = 0; row < kRowCount; ++row)
    if (name == AnimatedFieldDesk[row].Name) return row;
  return -1;
}

int32_t ScaleXRow() {
  static const int32_t row = RowNamed(u"Scale.X");
  return row;
}
int32_t ScaleYRow() {
  static const int32_t row = RowNamed(u"Scale.Y");
  return row;
}
int32_t CenterXRow() {
  static const int32_t row = RowNamed(u"Center.X");
  return row;
}
int32_t CenterYRow() {
  static const int32_t row = RowNamed(u"Center.Y");
  return row;
}
// The loops over keyframes test this one group and then read both scale rows, so "Scale.X" and
// "Scale.Y" have to belong to the same group.
int32_t ScaleGroup() { return AnimatedFieldDesk[ScaleXRow()].Group; }

bool SameColor(TFColor a, TFColor b) { return a.R == b.R && a.G == b.G && a.B == b.B; }

// Packs alpha into the top byte, then red, green and blue: 255, 128, 0 with alpha 255 gives
// 0xFFFF8000.
uint32_t Argb(TFColor c, uint8_t alpha) {
  return uint32_t(alpha) << 24 | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B;
}

// Strips spaces alone; tabs and line ends stay. A text of nothing but spaces ends with a == b and
// gives an empty string.
std::u16string TrimBlanks(const std::u16string& text) {
  size_t a = 0, b = text.size();
  while (a < b && text[a] == u' ') ++a;
  while (b > a && text[b - 1] == u' ') --b;
  return text.substr(a, b - a);
}

// Like TrimBlanks, but strips every character up to U+0020 at both ends, so tabs, line ends and
// zero characters go too.
std::u16string TrimControls(const std::u16string& text) {
  size_t a = 0, b = text.size();
  while (a < b && text[a] <= u' ') ++a;
  while (b > a && text[b - 1] <= u' ') --b;
  return text.substr(a, b - a);
}

// Compares without regard to case for A to Z only; other letters must match exactly.
bool SameWord(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

struct TIptcMacro {
  const char16_t* name;
  uint8_t dataset;
  // The first value loses every leading and trailing character up to
  // a blank, control characters included.
  bool firstValue;
};

// ResolveMacro matches the whole name, case included, and hands the dataset number to the IPTC
// reader. Its scan does not stop at a hit, so a name entered twice would take the later row.
constexpr TIptcMacro kIptcMacros[] = {
    {u"<%MainImg.IPTC.DocumentTitle%>", 5, false},
    {u"<%MainImg.IPTC.SpecialInstructions%>", 40, false},
    {u"<%MainImg.IPTC.AuthorByline%>", 80, true},
    {u"<%MainImg.IPTC.AuthorTitle%>", 85, true},
    {u"<%MainImg.IPTC.City%>", 90, false},
    {u"<%MainImg.IPTC.Sublocation%>", 92, false},
    {u"<%MainImg.IPTC.ProvinceState%>", 95, false},
    {u"<%MainImg.IPTC.Country%>", 101, false},
    {u"<%MainImg.IPTC.OTR%>", 103, false},
    {u"<%MainImg.IPTC.Headline%>", 105, false},
    {u"<%MainImg.IPTC.Credits%>", 110, false},
    {u"<%MainImg.IPTC.Source%>", 115, false},
    {u"<%MainImg.IPTC.Copyright%>", 116, false},
    {u"<%MainImg.IPTC.CaptionDescription%>", 120, false},
    {u"<%MainImg.IPTC.CaptionWriter%>", 122, true},
};

// Climbs to the root of the tree, so it answers nil for an object whose tree is not under a slide
// yet or has been taken out of it. The object itself must not be nil.
TOrvSlide* SlideOf(TOrvObject* object) {
  TOrvObject* root = object;
  while (root->parent) root = root->parent;
  return dynamic_cast<TOrvSlide*>(root);
}

// What a queued text picture renders on the worker.
class TTextRequest : public TRefObject {
 public:
  // A counted reference, taken by RebuildTextPicture and given back in Dispose, so the accessor
  // outlives the queued task.
  TFileAccessor* accessor;
  bool withShadow;

 protected:
  void Dispose() override {
    cv::Free(accessor);
    TRefObject::Dispose();
  }
};

// Works from the task and its request alone and never touches the text object, which the main side
// may be changing meanwhile. The picture goes to Result1 and the shadow to Result2.
void RenderTextTask(void*, TImageTask* task) {
  auto* request = static_cast<TTextRequest*>(task->Result2);
  // Result2 brings the request in and carries the shadow out, so the slot is emptied before
  // anything can be stored there. The request is freed at the end, because its accessor is used
  // until then.
  task->Result2 = nullptr;
  TFileAccessor* accessor = request ? request->accessor : nullptr;
  TImage* made = accessor ? accessor->OpenImage(task->Text) : nullptr;
  task->Result1 = made;
  if (made && request->withShadow) {
    effects::TShadowParams params{};
    effects::TShadowParams::FromKey(params, task->Extra);
    const TSize size = made->Params.Size;
    params.Rect = {0, 0, float(size.cx), float(size.cy)};
    params.Margin = {0, 0};
    params.MipLevel = 0;
    TTextBitmapStore* store = TextStoreOf(made);
    // The shadow's size factor follows the line height: a line of 40 gives 40 / 400 * 1.1 = 0.11.
    // A picture without a text store gives 0.
    const double line = store ? std::nearbyint(store->GetLineHeight()) : 0;
    task->Result2 = effects::CreatePictureShadow(made, task->Text, params,
                                                 float(line / kTextShadowFactorDivisor * kTextShadowFactor), accessor);
  }
  cv::Free(request);
}

// Takes both results out of the task with exchange, so that ownership passes to this function and
// then to the text. If no picture was made, the text keeps its old picture and shadow.
void CompleteTextTask(void* data, TImageTask* task) {
  auto* text = static_cast<TOrvText*>(data);
  auto* made = static_cast<TImage*>(std::exchange(task->Result1, nullptr));
  auto* madeShadow = dynamic_cast<effects::TShadow*>(std::exchange(task->Result2, nullptr));
  if (!made) {
    cv::Free(madeShadow);
    return;
  }
  text->SetTextPicture(made, task->Text);
  // The old shadow is replaced only when a new one was made. InPlane comes from the text's present
  // parameters, not from those the task was queued with.
  if (madeShadow) {
    ReleaseAndNil(text->shadow);
    text->shadow = madeShadow;
    text->shadow->Params.InPlane = text->shadowParams.InPlane;
  }
  text->pictureChanged = false;
  text->changedA = 1;
}

}  // namespace

TOrvText::TOrvText(TOrvObject* parentObject, TOrvObjectProps* objectProps) : TOrvImage(parentObject, objectProps) {
  // Named with its class because virtual calls made while the base constructor runs cannot reach
  // this override; the text's own defaults have to be set here.
  TOrvText::InitDefaults();
}

void TOrvText::InitDefaults() {
  TOrvImage::InitDefaults();
  // The helper objects are made once and survive later resets; macros stands for the whole group,
  // so they must be created and freed together.
  if (!macros) {
    macros = New<TMTParser>();
    macros->Callback = TMacroValueMethod::Of<&TOrvText::ResolveMacro>(this);
    lines = New<TStringList>();
    expandedLines = New<TStringList>();
    exif = New<TExif>();
    iptc = New<TIPTCData>();
  }
  naturalSize = {0, 0};
  lines->Clear();
  lines->Add(kTextKey);
  colorState = 0;
  antialiased = false;
  fontName = kDefaultFont;
  style = 0;
  alignment = 1;
  lineSpacing = 0;
  isComment = false;
  auto* owner = dynamic_cast<TOrvImage*>(parent);
  TFColor captionColor{255, 255, 255};
  // The first child of an image that accepts it becomes its caption: it takes the colour the owner
  // answers and has no shadow of its own. The test needs this text to be in the parent's child
  // list already.
  if (owner && parent->ChildCount() > 0 && parent->Child(0) == this && owner->AcceptCaption(this, captionColor)) {
    captionOf = owner;
    transpForClick = true;
    SetShadowEnabled(false);
    textColor = hoverColor = clickColor = captionColor;
  } else {
    textColor = hoverColor = clickColor = {255, 255, 255};
    SetShadowEnabled(true);
  }
  displayColors[0] = displayColors[1] = displayColors[2] = textColor;
}

void TOrvText::Dispose() {
  // Must come first: a queued task holds a bare pointer to this text as its completion data, and
  // completing after the members are freed would use a dead object.
  CancelTasks();
  cv::Free(lines);
  cv::Free(expandedLines);
  cv::Free(macros);
  cv::Free(exif);
  cv::Free(iptc);
  cv::Free(measuringStore);
  lines = expandedLines = nullptr;
  macros = nullptr;
  exif = nullptr;
  iptc = nullptr;
  measuringStore = nullptr;
  TOrvImage::Dispose();
}

void TOrvText::CancelTasks() {
  // Called for its effect, not its answer: it brings taskKey and taskHost up to date while the
  // slide can be reached. After the object has left its tree the values kept from earlier are
  // used.
  TaskKey();
  if (taskHost && taskHost->imageTasks) CancelImageTask(taskHost->imageTasks, taskKey);
}

// For changes EnsurePicture cannot find by comparison. Font, style, alignment and line spacing are
// compared with the applied parameters there, so their setters need no textChanged.
void TOrvText::MarkTextChanged() {
  textChanged = true;
  changedA = 1;
}

void TOrvText::SetFontName(const std::u16string& value) {
  if (fontName == value) return;
  fontName = value;
  changedA = 1;
}

void TOrvText::SetStyle(uint8_t value) {
  if (style == value) return;
  style = value;
  changedA = 1;
}

void TOrvText::SetAlignment(uint8_t value) {
  if (alignment == value) return;
  alignment = value;
  changedA = 1;
}

void TOrvText::SetLineSpacing(int32_t value) {
  if (lineSpacing == value) return;
  lineSpacing = value;
  // With the picture gone, the next rebuild opens the new one at once instead of queueing it
  // behind the old.
  ReleaseAndNil(picture);
  changedA = 1;
}

void TOrvText::SetRasterized(bool value) {
  if (rasterized == value) return;
  rasterized = value;
  ReleaseAndNil(picture);
  // A text picture still being rendered would otherwise arrive later and replace the ready picture
  // that a rasterized text shows.
  if (rasterized) CancelTasks();
  changedA = 1;
}

// Does not rebuild the picture: when the three colours differ, the state just selects the tint in
// GetDrawParams, and when they are equal it makes no difference to the colour.
void TOrvText::SetColorState(uint8_t value) {
  if (colorState == value) return;
  colorState = value;
  changedB = 1;
}

// 0 is the normal colour, 1 hover and 2 click; another index or an equal colour is ignored. The
// display colours are not touched here, LoadFromNode fills them afterwards.
void TOrvText::SetTextColor(int32_t which, TFColor value) {
  TFColor* slots[3] = {&textColor, &hoverColor, &clickColor};
  if (which < 0 || which > 2 || SameColor(*slots[which], value)) return;
  // The picture is kept only if at least two colours differed before and still differ. White for
  // all three with hover turned red needs a rebuild, as the picture changes from coloured to
  // white; red to blue after that does not.
  const bool differedBefore = !SameColor(textColor, hoverColor) || !SameColor(textColor, clickColor) ||
                              !SameColor(hoverColor, clickColor);
  *slots[which] = value;
  const bool differAfter = !SameColor(textColor, hoverColor) || !SameColor(textColor, clickColor) ||
                           !SameColor(hoverColor, clickColor);
  // Three different colours tint one white picture; equal ones are drawn
  // into it.
  if (!(differedBefore && differAfter)) MarkTextChanged();
}

// Keeps at most one comment text per slide: switching one on walks the whole tree and clears the
// flag in the other texts. Switching off, or having no slide, affects this text alone.
void TOrvText::SetIsComment(bool value) {
  if (isComment == value) return;
  isComment = value;
  if (!value) return;
  TOrvSlide* slide = SlideOf(this);
  if (!slide) return;
  std::vector<TOrvObject*> stack{slide};
  while (!stack.empty()) {
    TOrvObject* object = stack.back();
    stack.pop_back();
    if (auto* other = dynamic_cast<TOrvText*>(object); other && other != this) other->isComment = false;
    for (int32_t i = 0; i < object->ChildCount(); ++i) stack.push_back(object->Child(i));
  }
}

void TOrvText::Load(TOrvObjectProps* p, bool reload) {
  TIniItem* item = p->FindNodeItem(kTextKey);
  const TByteString bytes = item ? item->ValueBytes() : TByteString();
  // textBytes are the bytes the last picture was requested for, so reloading an unchanged text
  // keeps its picture on screen.
  if (!bytes.EqualsRange(textBytes) || bytes.Length() != textBytes.Length()) ReleaseAndNil(picture);
  CancelTasks();
  // Forces a fresh measurement, and a previous height of 0 makes the next rebuild use a height
  // ratio of 1, so keyframes that were just loaded are not rescaled.
  naturalSize = {0, 0};
  lines->Clear();
  QuotedToTextLines(bytes.ToUnicode(), lines);
  // A caption is a single line; whatever follows the first is dropped.
  if (captionOf)
    while (lines->GetCount() > 1) lines->Delete(lines->GetCount() - 1);
  bool allEmpty = true;
  for (int32_t i = 0; i < lines->GetCount(); ++i)
    if (!lines->GetString(i).empty()) allEmpty = false;
  // No lines, or only empty ones, get a line with one blank added, so that there is a character to
  // lay out and measure.
  if (allEmpty) lines->Add(u" ");
  MarkTextChanged();
  TOrvObject::Load(p, reload);
}

void TOrvText::LoadFromNode(TOrvObjectProps* p, bool reload) {
  // A missing normal colour keeps the present one, while missing hover and click colours follow
  // the normal colour just read, not their own old values.
  TFColor normal = IniValueToRGB(p->FindNodeItem(u"TextColor"), textColor);
  SetTextColor(0, normal);
  SetTextColor(1, IniValueToRGB(p->FindNodeItem(u"TextColorHover"), normal));
  SetTextColor(2, IniValueToRGB(p->FindNodeItem(u"TextColorClick"), normal));
  TIniItem* font = p->FindNodeItem(u"FontName");
  SetFontName(font ? GetValue(font) : std::u16string(kDefaultFont));
  SetStyle(IniValueToFontStyles(p->FindNodeItem(u"FontStyle")));
  const std::u16string align = GetValue(p->FindNodeItem(u"TextAlign"));
  // A missing or unknown word centres the text.
  SetAlignment(SameWord(align, u"Left") ? 0 : SameWord(align, u"Right") ? 2 : 1);
  SetLineSpacing(GetInteger(p->FindNodeItem(u"LineSpacing"), 0));
  SetRasterized(GetBool(p->FindNodeItem(u"Rasterize"), false));
  rasterizedGUID = GetValue(p->FindNodeItem(u"RasterizedGUID"));
  SetIsComment(GetBool(p->FindNodeItem(u"IsComment"), false));
  TOrvImage::LoadFromNode(p, reload);
  // Set after the base has loaded, so that these values win over whatever it took from the node.
  antialiased = false;
  // The block is placed by its centre in percent of its own size.
  centerMode = pos_Percent;

  // The raw colours are the fallback; with colour management active they are converted to the
  // host's output profile. A hover or click colour equal to the normal one reuses its result
  // instead of being converted again.
  TFColor* raw[3] = {&textColor, &hoverColor, &clickColor};
  for (int32_t i = 0; i < 3; ++i) displayColors[i] = *raw[i];
  if (ShowColorManagementActive()) {
    TOrvSlideHost* host = GetHostOrNil();
    TColorProfile* profile = host ? host->outputProfile : nullptr;
    TColorProfile::TransformColor(profile, displayColors[0], textColor);
    for (int32_t i = 1; i < 3; ++i)
      if (SameColor(*raw[i], textColor))
        displayColors[i] = displayColors[0];
      else
        TColorProfile::TransformColor(profile, displayColors[i], *raw[i]);
  }
}

void TOrvText::SetTime(double t, bool recurse) {
  // Kept because SetTextPicture has to evaluate the props again at this time after it has rescaled
  // the keyframes.
  objectTime = t;
  TOrvImage::SetTime(t, recurse);
}

// Fills exif and iptc from the slide's main picture and remembers its name, so several macros in
// one text read the file once. Both stay empty when there is no main picture or it cannot be
// opened.
void TOrvText::ReadMainPictureMetadata() {
  TOrvSlide* slide = SlideOf(this);
  std::u16string name;
  TSize size{0, 0};
  TMainImageFinder finder = GetMainImageFinder();
  TOrvObject* main = slide && finder ? cv::FindMainImage(slide, name, size) : nullptr;
  auto* image = dynamic_cast<TOrvImage*>(main);
  // The exact type is asked for as well, because texts and buttons derive from the image class and
  // so pass the cast.
  const bool plain = image && image->ImageKind() == ik_Image && typeid(*image) == typeid(TOrvImage);
  if (!plain) name.clear();
  // metadataRead tells "read, with no picture" from "not read yet", as the name is empty in both
  // cases.
  if (metadataRead && metadataName == name) return;
  metadataRead = true;
  metadataName = name;
  cv::Free(exif);
  exif = New<TExif>();
  iptc->Clear();
  if (!plain) return;
  TOrvSlideHost* host = GetHostOrNil();
  TStream* stream = host && host->accessor ? host->accessor->OpenStream(name) : nullptr;
  if (!stream) return;
  TRef<TStream> owned = TRef<TStream>::Adopt(stream);
  try {
    exif->ReadFromStream(stream);
    // Both readers share one stream, and the first has moved its position.
    stream->SetPosition(0);
    iptc->ReadFromStream(stream);
  } catch (const std::exception&) {
    // A file that cannot be read answers nothing.
    cv::Free(exif);
    // An exception may come after part of the data was stored, so both holders are emptied again.
    exif = New<TExif>();
    iptc->Clear();
  }
}

// Called back by the macro parser for one macro at a time. An unknown macro returns with value as
// the parser passed it.
void TOrvText::ResolveMacro(TMTParser*, const std::u16string& macro, std::u16string& value) {
  TOrvSlide* slide = SlideOf(this);
  if (macro == u"<%SlideIndex%>") {
    // The index counts from 0 and is shown from 1: the slide with index 4 reads "5". A text
    // outside a slide reads "1".
    value = IntToDecStr(slide ? slide->index + 1 : 1);
    return;
  }
  if (macro == u"<%SlidesCount%>") {
    TOrvSlideHost* host = GetHostOrNil();
    value = IntToDecStr(host ? host->slideCount : 0);
    return;
  }
  const bool pathLike = macro == u"<%MainImg.PathNameExt%>" || macro == u"<%MainImg.Width%>" ||
                        macro == u"<%MainImg.Height%>";
  if (pathLike) {
    std::u16string name;
    TSize size{0, 0};
    TOrvObject* main = slide ? cv::FindMainImage(slide, name, size) : nullptr;
    if (!main)
      value.clear();
    else if (macro == u"<%MainImg.PathNameExt%>")
      value = name;
    else
      value = IntToDecStr(macro == u"<%MainImg.Width%>" ? size.cx : size.cy);
    return;
  }
  const bool exifMacro = macro == u"<%MainImg.Exif.Date%>" || macro == u"<%MainImg.Exif.Time%>" ||
                         macro == u"<%MainImg.Exif.Comment%>" || macro == u"<%MainImg.Exif.Description%>";
  const TIptcMacro* iptcMacro = nullptr;
  for (const TIptcMacro& m : kIptcMacros)
    if (macro == m.name) iptcMacro = &m;
  if (!exifMacro && !iptcMacro) return;
  ReadMainPictureMetadata();
  if (exifMacro) {
    if (macro == u"<%MainImg.Exif.Comment%>")
      value = TrimBlanks(exif->UserComment);
    else if (macro == u"<%MainImg.Exif.Description%>")
      value = TrimBlanks(exif->Description);
    else
      value = !exif->DateTimeOriginal.empty()    ? exif->DateTimeOriginal
              : !exif->DateTimeDigitized.empty() ? exif->DateTimeDigitized
                                                 : exif->DateTime;
    return;
  }
  const std::u16string text = iptc->Text(iptcMacro->dataset);
  value = iptcMacro->firstValue ? TrimControls(text) : TrimBlanks(text);
}

// The source lines keep their macros, so each expansion starts from them and picks up a new slide
// index or main picture.
void TOrvText::ExpandLines() {
  expandedLines->Clear();
  for (int32_t i = 0; i < lines->GetCount(); ++i) expandedLines->Add(macros->ExpandMacros(lines->GetString(i)));
}

void TOrvText::ApplyParameters() {
  // Starting from the defaults also resets scale, offset and height ratio, so RebuildTextPicture
  // must set those three after this call. EnsurePicture later compares the text's fields with what
  // is stored here.
  applied = DefaultTextParams;
  applied.FontName = fontName;
  applied.Style = style;
  applied.Alignment = alignment;
  applied.LineSpacing = lineSpacing;
  const bool same = SameColor(textColor, hoverColor) && SameColor(textColor, clickColor);
  const TFColor current = colorState == 1 ? hoverColor : colorState == 2 ? clickColor : textColor;
  // Equal colours are drawn into the picture itself. Differing ones need a white picture, which
  // the tint then colours for each state without rendering again.
  applied.Color = same ? Argb(current, 255) : 0xFFFFFFFFu;
  ExpandLines();
}

TFloatPoint TOrvText::MeasureNaturalSize() {
  // Measures at scale 1 with no offset, so the result depends on the text and its font settings,
  // not on where or how large it is shown.
  TTextParams params = applied;
  params.Scale = 1.0;
  params.HeightRatio = 1.0;
  params.Offset = {0, 0};
  TRef<TStringList> marked = TRef<TStringList>::Adopt(InsertAngleMarkers(expandedLines));
  const std::u16string name = BuildTextResourceName(params, marked.Get());
  // The resource name holds the parameters and the lines, so an unchanged name means the same
  // layout and the store is reused.
  if (!measuringStore || measuringName != name) {
    ReleaseAndNil(measuringStore);
    TOrvSlideHost* host = GetHostOrNil();
    TVectorText* source = nullptr;
    TTextParams parsed;
    TSize size = CreateVectorTextFromParams(name, host ? host->accessor : nullptr, source, parsed);
    if (source) measuringStore = New<TTextBitmapStore>(name, size, A8R8G8B8, nullptr, source, parsed);
    measuringName = name;
  }
  if (!measuringStore) return {0, 0};
  const TSize size = static_cast<TBitmapStore*>(measuringStore)->Params.Size;
  // The measured size without 2 pixels in each direction.
  return {float(size.cx - 2), float(size.cy - 2)};
}

void TOrvText::ComputeNaturalSize() { naturalSize = MeasureNaturalSize(); }

// Finds the scale at which the raster is as high as the largest size the text reaches over its
// keyframes, so that it is not enlarged when drawn. It divides by the natural height, so that must
// be measured first.
double TOrvText::ComputeRasterScale() {
  TOrvObjectProps* source = captionOf ? captionOf->props : props;
  double m = 0;
  bool any = false;
  for (int32_t i = 0; i < source->KeyFrameCount(); ++i) {
    TOrvKeyFrame* kf = source->KeyFrame(i);
    if (!kf->SetsGroup(ScaleGroup())) continue;
    float sx = 0, sy = 0;
    kf->GetRowValue(ScaleXRow(), sx);
    kf->GetRowValue(ScaleYRow(), sy);
    // Signs are dropped, because a mirrored text with a negative scale needs as many pixels.
    m = std::fmax(m, std::fmax(std::fabs(sx), std::fabs(sy)));
    any = true;
  }
  // Without a keyframe of the group the props' own value stands.
  if (!any)
    m = std::fmax(std::fabs(source->Values[ScaleXRow()]), std::fabs(source->Values[ScaleYRow()]));
  double scale;
  if (captionOf) {
    TOrvObject* outer = captionOf->parent;
    const double required = outer ? outer->requiredSize.Y : 0;
    // Two percentages apply, the caption's and its owner's: 50 * 40 * 1000 / 10000 = 200 pixels,
    // which over a natural height of 20 gives a scale of 10.
    scale = props->Values[ScaleYRow()] * m * required / 10000 / naturalSize.Y;
  } else {
    const double required = parent ? parent->requiredSize.Y : 0;
    // A largest scale of 50 percent in a parent 800 high needs 400 pixels; over a natural height
    // of 20 that is a scale of 20.
    scale = m * required / 100 / naturalSize.Y;
  }
  scale = BoundTextRasterScale(scale, naturalSize.X, naturalSize.Y);
  // Before the sizes are planned, and for a text of no height, the text is
  // rasterised at its natural size.
  if (!(scale > 0)) scale = BoundTextRasterScale(1.0, naturalSize.X, naturalSize.Y);
  return scale > 0 ? scale : 1.0;
}

// Finds the fraction of a pixel at which the block will lie, so that the glyphs can be rasterised
// at that fraction. It needs rasterScale, and therefore runs after ComputeRasterScale.
void TOrvText::ComputeRasterOffset() {
  // Before the first picture, provisional bounds come from the measuring store. The base geometry
  // is called by its class name, since the text's own version would come back through
  // EnsurePicture.
  if (IsEmptyRectF(textBounds) && measuringStore) {
    textBounds = measuringStore->GetTextBounds(rasterScale > 0 ? rasterScale : 1.0);
    ownSize = {RectFWidth(textBounds), RectFHeight(textBounds)};
    TOrvObject::UpdateGeometry(false);
  }
  const double w = std::nearbyint(RectFWidth(textBounds)), h = std::nearbyint(RectFHeight(textBounds));
  const double cx = props->Values[CenterXRow()], cy = props->Values[CenterYRow()];
  // The centre runs from -100 to 100 percent: -100 gives a factor of 0, 0 gives -w / 2 and 100
  // gives -w. With w = 100, centre 0, left bound 0 and an origin at 320.25, ox is 370.25 and the
  // offset 0.25.
  const double px = (cx * 0.005 + 0.5) * -w + textBounds.Left;
  const double py = (cy * 0.005 + 0.5) * -h + textBounds.Top;
  const double ox = plane.Origin.X - px, oy = plane.Origin.Y - py;
  rasterOffset = {float(ox - std::trunc(ox)), float(oy - std::trunc(oy))};
}

void TOrvText::RebuildTextPicture() {
  TOrvSlide* slide = SlideOf(this);
  // The raster scale depends on the parent's required size, which planning provides; the planning
  // flag keeps a plan in progress from starting another.
  if (slide && !slide->planning && !slide->planned) slide->PlanSizes(false);
  TOrvSlideHost* host = GetHostOrNil();
  TImageTaskWorker* worker = host ? host->imageTasks : nullptr;
  double ratio = 1.0;
  // With a picture on screen and a worker at hand the natural size is kept and the ratio stays 1.
  // Otherwise the block is measured anew.
  if (picture && !captionOf && worker && naturalSize.Y > 0) {
    ApplyParameters();
  } else {
    const double previous = naturalSize.Y;
    ApplyParameters();
    ComputeNaturalSize();
    // The ratio lets SetTextPicture grow the block with its text: a height going from 20 to 40
    // gives 2, which doubles the keyframes' scales so that the letters keep their size.
    if (previous > 0 && !captionOf) ratio = naturalSize.Y / previous;
  }
  rasterScale = float(ComputeRasterScale());
  ComputeRasterOffset();
  applied.Scale = rasterScale;
  applied.Offset = rasterOffset;
  applied.HeightRatio = ratio;
  TRef<TStringList> marked = TRef<TStringList>::Adopt(InsertAngleMarkers(expandedLines));
  const std::u16string name = BuildTextResourceName(applied, marked.Get());
  TIniItem* item = props->FindNodeItem(kTextKey);
  textBytes = item ? item->ValueBytes() : TByteString();
  // With nothing to show yet, or no worker, the picture is opened here and now. Queued tasks are
  // cancelled first, or an older result could replace the new picture.
  if (!picture || !worker) {
    if (worker) CancelTasks();
    pictureChanged = true;
    TImage* made = host && host->accessor ? host->accessor->OpenImage(name) : nullptr;
    if (made) SetTextPicture(made, name);
    return;
  }
  auto* request = New<TTextRequest>();
  request->accessor = host->accessor;
  // The worker may still need the accessor when the host has let go of it; the request's Dispose
  // gives this reference back.
  if (request->accessor) request->accessor->AddRef();
  request->withShadow = shadowEnabled;
  QueueImageTask(worker, RenderTextTask, nullptr, TaskKey(), name, effects::TShadowParams::ToKey(shadowParams), 0,
                 [&](TImageTask* task) {
                   task->Result2 = request;
                   task->Owner = slide;
                   task->Complete = CompleteTextTask;
                   task->CompleteData = this;
                 });
}

// Takes over the caller's reference to the picture. Offset and height ratio are read back from the
// name, because applied may have moved on while the picture was being rendered.
void TOrvText::SetTextPicture(TImage* newPicture, const std::u16string& name) {
  TTextParams params = DefaultTextParams;
  TRef<TStringList> scratch = TRef<TStringList>::Adopt(New<TStringList>());
  ParseTextResourceName(ExpandAngleMarkers(name), scratch.Get(), params);
  rasterOffset = params.Offset;
  TTextBitmapStore* store = TextStoreOf(newPicture);
  if (store) {
    textBounds = store->GetTextBounds(0);
    lineHeight = store->GetLineHeight();
  } else {
    const TSize size = newPicture ? newPicture->Params.Size : TSize{0, 0};
    textBounds = {0, 0, float(size.cx), float(size.cy)};
  }
  ReleaseAndNil(picture);
  picture = newPicture;
  pictureName = name;
  SetSize(RectFWidth(textBounds), RectFHeight(textBounds));
  pictureOrigin = {textBounds.Left + kTextRasterMargin, textBounds.Top + kTextRasterMargin};
  // A ratio other than 1 is multiplied into both scale rows of the keyframes that set them: a
  // scale of 10 with ratio 2 becomes 20. An infinite or NaN ratio would spoil them for good and is
  // skipped.
  if (params.HeightRatio != 1.0 && std::isfinite(params.HeightRatio)) {
    for (int32_t i = 0; i < props->KeyFrameCount(); ++i) {
      TOrvKeyFrame* kf = props->KeyFrame(i);
      if (!kf->SetsGroup(ScaleGroup())) continue;
      float sx = 0, sy = 0;
      kf->GetRowValue(ScaleXRow(), sx);
      kf->GetRowValue(ScaleYRow(), sy);
      kf->SetRowValue(ScaleYRow(), sy * params.HeightRatio);
      kf->SetRowValue(ScaleXRow(), sx * params.HeightRatio);
    }
    TOrvSlide* slide = SlideOf(this);
    // The props still hold values from the old keyframes, so they are evaluated again at the
    // present time, counted from the slide's start.
    EvaluateObjectProps(props, objectTime - (slide ? slide->start : 0), false);
  }
  const TFloatPoint container = GetContainerSize();
  if (!captionOf && height != 0 && container.Y != 0)
    fitMode = width / height <= container.X / container.Y ? fit_PlaceInto : fit_Cover;
  // Last, because it uses the size, bounds and fit set above. It comes back to EnsurePicture,
  // which finds the picture in place and nothing changed.
  UpdateGeometry(false);
}

double TOrvText::ShadowLineHeight() {
  double line = std::nearbyint(lineHeight);
  // Each mip level halves the line: 41 at level 2 gives 10. The clamp keeps the shift count valid
  // for 64 bits.
  if (mipLevel != 0) line = double(int64_t(line) >> std::clamp(mipLevel, 0, 62));
  return line;
}

void TOrvText::EnsurePicture() {
  if (!rasterized) {
    if (!picture || fontName != applied.FontName || style != applied.Style || alignment != applied.Alignment ||
        lineSpacing != applied.LineSpacing || textChanged) {
      // Cleared before the rebuild, because SetTextPicture updates the geometry and so calls this
      // method again; a flag still set would start another rebuild from within the first.
      textChanged = false;
      RebuildTextPicture();
    }
    return;
  }
  if (picture) return;
  TOrvSlideHost* host = GetHostOrNil();
  TImage* opened = host && host->accessor ? host->accessor->OpenImage(imageName) : nullptr;
  if (!opened) return;
  // A size that was already set is kept; the picture's own size serves only while both are 0.
  if (width == 0 && height == 0) SetSize(float(opened->Params.Size.cx), float(opened->Params.Size.cy));
  ReleaseAndNil(previousPicture);
  picture = opened;
  pictureChanged = true;
  const double n = lines->GetCount();
  // Solves the picture's height for one line, with n lines and n - 1 gaps of lineSpacing / 200 of
  // a line: a height of 250 with 2 lines and spacing 100 gives 250 / 2.5 = 100.
  lineHeight = float(opened->Params.Size.cy / (lineSpacing * (n - 1) / 200 + n));
}

double TOrvText::GetDrawOpacity() {
  // Both are percentages, so an owner at 50 and a caption at 80 draw at 40.
  if (captionOf) return captionOf->GetDrawOpacity() * GetOpacity() / 100;
  return GetOpacity();
}

void TOrvText::GetDrawParams(TPictureParams& params, T3DDrawer* drawer) {
  TOrvImage::GetDrawParams(params, drawer);
  params.tintColor = displayColors[std::min<uint8_t>(colorState, 2)];
}

void TOrvText::UpdateGeometry(bool recurse) {
  if (rasterized) {
    TOrvImage::UpdateGeometry(recurse);
    return;
  }
  TOrvSlide* slide = SlideOf(this);
  // While sizes are being planned no picture is made, since its raster scale would rest on
  // required sizes that are not final.
  if (!(slide && slide->planning)) {
    EnsurePicture();
    UpdateShadow();
  }
  if (IsEmptyRectF(textBounds)) {
    // No picture yet: the text is placed at its natural size, which the
    // block's scaling makes the same on screen.
    if (naturalSize.Y <= 0 && !slide->planning) {
      ApplyParameters();
      ComputeNaturalSize();
    }
    if (measuringStore) {
      const TFloatRect b = measuringStore->GetTextBounds(1.0);
      ownSize = {RectFWidth(b), RectFHeight(b)};
    }
  } else {
    ownSize = {RectFWidth(textBounds), RectFHeight(textBounds)};
  }
  const TFloatPoint container = GetContainerSize();
  // Either mode then gives the fit container height / own height, which
  // turns "Scale.Y" into the block's height in percent of the container.
  if (ownSize.Y != 0 && container.Y != 0)
    fitMode = ownSize.X / ownSize.Y <= container.X / container.Y ? fit_PlaceInto : fit_Cover;
  TOrvObject::UpdateGeometry(recurse);
  const double sy = props->Values[ScaleYRow()];
  if (std::fabs(sy) < kMinScaleY && ownSize.Y > 0) {
    // The base divides by "Scale.Y" nowhere; this keeps the tiny-height
    // case as the text's own formula has it.
    scaleX = props->Values[ScaleXRow()] * (sy / 100 * container.Y / ownSize.Y) * kMinScaleY;
  }
}

void TOrvText::DrawContent(T3DDrawer* drawer) {
  if (!picture || !(GetOpacity() > 0)) return;
  // Moves from the block's content to the picture's first pixel and adds the fraction the glyphs
  // were rasterised at. Shadow and text share this shift, so they stay aligned.
  const TFloatPoint shift = {-contentX + pictureOrigin.X + rasterOffset.X, -contentY + pictureOrigin.Y + rasterOffset.Y};
  // Drawn before the text so that it lies beneath. Its opacity is multiplied by the text's own, so
  // both fade together.
  if (shadowEnabled && shadow) {
    shadow->SizeRef = std::nearbyint(lineHeight * 3);
    shadow->Draw(drawer, plane.Origin, shift, plane.AxisX, plane.AxisY, shadowDistance, float(shadowAngle),
                 float(shadowOpacity * GetDrawOpacity() / 100), drawShadowColor);
  }
  TPictureParams params;
  GetDrawParams(params, drawer);
  drawer->DrawPicture(picture, plane.Origin, shift, plane.AxisX, plane.AxisY, params);
}

// Narrows the base's hit test to the rectangles stored with the text picture. A rasterized text,
// or a picture without such a list, counts as hit anywhere in its block.
bool TOrvText::ScreenToLocal(TFloatPoint screen, float& x, float& y) {
  if (!TOrvImage::ScreenToLocal(screen, x, y)) return false;
  if (rasterized || !picture || !picture->Store) return true;
  TRectListWrapper* rects = picture->Store->FindTag<TRectListWrapper>();
  if (!rects) return true;
  return rects->PointInside(int32_t(std::nearbyint(x - contentX)), int32_t(std::nearbyint(y - contentY)));
}

namespace {

TObjectFactory previousFactory = nullptr;
TMainImageFinder previousFinder = nullptr;

// Makes the image and text types itself and passes the others to the factory installed before, or
// to the general creator if there was none.
TOrvObject* MakeImageKinds(TOrvObjectType type, TOrvObject* parent, TOrvObjectProps* props) {
  if (type == pot_StaticImage || type == pot_AniImage) return New<TOrvImage>(parent, props);
  if (type == pot_Text) return New<TOrvText>(parent, props);
  return previousFactory ? previousFactory(type, parent, props) : CreateObjectByType(type, parent, props);
}

TOrvObject* FindImageFirst(TOrvObject* object, std::u16string& name, TSize& size) {
  auto* image = dynamic_cast<TOrvImage*>(object);
  if (image && image->ImageKind() == ik_Image && image->imageIndex != kNoImageIndex) {
    name = image->imageName;
    // The size is known only once the picture is open, so asking for the main image may load it.
    // If it cannot be opened the image is still answered, with size 0 x 0.
    image->EnsurePicture();
    size = image->picture ? image->picture->Params.Size : TSize{0, 0};
    return image;
  }
  return previousFinder ? previousFinder(object, name, size) : cv::FindMainImage(object, name, size);
}

// The constructor of the static object below runs during program start and installs both hooks.
// Each setter returns the hook it replaces, and keeping those links the units into a chain.
struct TUnitStart {
  TUnitStart() {
    previousFactory = SetObjectFactory(&MakeImageKinds);
    previousFinder = SetMainImageFinder(&FindImageFirst);
  }
} unitStart;

}  // namespace

}  // namespace cv::cvOrvObjects4
