#include "merovane/show/show_file.h"

#include <algorithm>

#include "merovane/text/text.h"

namespace merovane {

const std::array<std::string_view, 46> kShowHeaderTemplate = {
    "Photodex(R) ProShow(TM) Show File Version=0",
    "title=Untitled ProShow",
    "fileName=my.psh",
    "showSizeX=640",
    "showSizeY=480",
    "loop=1",
    "loopRestart=1",
    "displaySizeX=704",
    "displaySizeY=528",
    "videoSizeX=352",
    "videoSizeY=240",
    "videoFrameRate=29970",
    "videoBitRate=1120000",
    "videoMuxBitRate=1394400",
    "outputImageSizeX=1024",
    "outputImageSizeY=768",
    "outputQuality=80",
    "toolbarEnable=1",
    "allowQuit=1",
    "allowPlay=1",
    "allowTime=1",
    "allowRestart=1",
    "allowSave=1",
    "allowSaveAll=1",
    "allowPrint=1",
    "allowPrintAll=1",
    "allowCopy=1",
    "allowSaver=1",
    "allowCta=1",
    "ctaLabel=ProShow Info",
    "ctaURL=http://www.photodex.com",
    "background=1",
    "bgColor=1",
    "bgSizeMode=2",
    "musicVolumeOffset=100",
    "defaultCellVolumeOffset=100",
    "defaultCellFadeIn=100",
    "defaultCellFadeOut=100",
    "defaultMusicVolumeOffset=50",
    "defaultMusicFadeIn=100",
    "defaultMusicFadeOut=100",
    "maxDispWidth=800",
    "maxDispHeight=600",
    "maxRender=1",
    "maxRenderWidth=800",
    "maxRenderHeight=600",
};

const std::array<std::string_view, 23> kCellTemplate = {
    "cell[0].opacity=255",
    "cell[0].colorizeColor=8421504",
    "cell[0].rotationAccelType=3",
    "cell[0].aspectX=4",
    "cell[0].aspectY=3",
    "cell[0].background=1",
    "cell[0].bgDefault=1",
    "cell[0].bgSizeMode=2",
    "cell[0].sound.useDefault=1",
    "cell[0].sound.volume=100",
    "cell[0].sound.fadeIn=100",
    "cell[0].sound.fadeOut=100",
    "cell[0].sound.async=1",
    "cell[0].sound.musicUseDefault=1",
    "cell[0].sound.musicVolume=50",
    "cell[0].sound.musicFadeIn=100",
    "cell[0].sound.musicFadeOut=100",
    "cell[0].videoVolume=100",
    "cell[0].musicVolumeOffset=50",
    "cell[0].time=6000",
    "cell[0].transId=80",
    "cell[0].transTime=2000",
    "cell[0].includeGlobalCaptions=1",
};

std::string CellTemplateText(std::size_t index, std::string_view delayText) {
  const std::string_view line = kCellTemplate.at(index);
  const std::size_t dot = line.find('.');
  const std::size_t start = dot == std::string_view::npos ? 0 : dot + 1;
  if (index == kCellTimeLine) {
    return std::string(line.substr(start, 5)) + std::string(delayText) + "000";
  }
  return std::string(line.substr(start, 255));
}

ShowCell TimedCell(std::string_view delayText) {
  const auto valueOf = [&](std::string_view key) {
    for (std::size_t i = 0; i < kCellTemplate.size(); ++i) {
      const std::string text = CellTemplateText(i, delayText);
      if (text.starts_with(key) && text.size() > key.size() && text[key.size()] == '=')
        return TextToInt(std::string_view(text).substr(key.size() + 1));
    }
    return std::int32_t{0};
  };
  ShowCell cell;
  cell.timeMs = valueOf("time");
  cell.transitionMs = valueOf("transTime");
  return cell;
}

ShowFileWriter::ShowFileWriter(OutputFile& output, std::string_view delayText) : output_(output) {
  for (std::size_t i = 0; i < kCellTemplate.size(); ++i)
    cellTexts_[i] = CellTemplateText(i, delayText);
}

void ShowFileWriter::WriteLine(std::string_view text) {
  line_.assign(text);
  line_ += kLineEnd;
  output_.Write(line_);
}

void ShowFileWriter::WriteHeader() {
  for (const std::string_view line : kShowHeaderTemplate) WriteLine(line);
}

void ShowFileWriter::WriteCellCount(std::int32_t count) {
  WriteLine("cells=" + IntToText(count));
}

void ShowFileWriter::WriteCellLine(std::int32_t index, std::string_view text) {
  cell_.clear();
  AppendCellLine(index, text, {});
  output_.Write(cell_);
}

const std::string& ShowFileWriter::CellPrefix(std::int32_t index) {
  // Every line of a cell starts alike: its prefix is made once per cell, not once per line.
  if (index != prefixIndex_ || prefix_.empty()) {
    prefix_ = "cell[";
    prefix_ += IntToText(index);
    prefix_ += "].";
    prefixIndex_ = index;
  }
  return prefix_;
}

void ShowFileWriter::AppendCellLine(std::int32_t index, std::string_view text,
                                    std::string_view more) {
  cell_ += CellPrefix(index);
  cell_ += text;
  cell_ += more;
  cell_ += kLineEnd;
}

void ShowFileWriter::WriteCell(std::int32_t index, std::string_view imageName,
                               const MotionPreset& preset) {
  // The cell's 34 lines go to the output in one piece.
  cell_.clear();
  const auto field = [&](std::string_view key, std::int32_t value) {
    AppendCellLine(index, key, IntToText(value));
  };
  AppendCellLine(index, "imageEnable=1", {});
  AppendCellLine(index, "image=", imageName);
  field("sizeMode=", preset.sizeMode);
  field("zoom=", preset.zoom);
  field("zoomEnd=", preset.zoomEnd);
  field("zoomAccelType=", preset.zoomAccelType);
  field("panAccelType=", preset.panAccelType);
  field("offsetX=", preset.offsetX);
  field("offsetY=", preset.offsetY);
  field("offsetEndX=", preset.offsetEndX);
  field("offsetEndY=", preset.offsetEndY);
  cell_ += FixedLinesOfCell(index);
  output_.Write(cell_);
}

const std::string& ShowFileWriter::FixedLinesOfCell(std::int32_t index) {
  // The template lines differ from cell to cell only in their prefix: while its length stays
  // the same, the new prefix is copied over the old one in place.
  const std::string& prefix = CellPrefix(index);
  if (prefix.size() != fixedLinesPrefixSize_) {
    fixedLines_.clear();
    prefixPositions_.clear();
    for (const std::string& text : cellTexts_) {
      prefixPositions_.push_back(fixedLines_.size());
      fixedLines_ += prefix;
      fixedLines_ += text;
      fixedLines_ += kLineEnd;
    }
    fixedLinesPrefixSize_ = prefix.size();
  } else {
    for (const std::size_t position : prefixPositions_)
      prefix.copy(fixedLines_.data() + position, prefix.size());
  }
  return fixedLines_;
}

}  // namespace merovane
