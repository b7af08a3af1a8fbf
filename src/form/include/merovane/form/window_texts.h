#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace merovane::form {

// The program's home page: named in the caption and the manual, and shown on the Other page.
inline constexpr std::string_view kHomePageUrl = "https://merovane.org";

// "Merovane", six blanks, the home page address.
std::string WindowCaption();

// The Manual page's fourteen lines, as the field shows them.
std::vector<std::string> ManualLines();

inline constexpr std::string_view kMakeCaption = "Make";
inline constexpr std::string_view kDelayCaption = "Delay (sec)";
inline constexpr std::string_view kZoom1Caption = "Zoom1 (%)";
inline constexpr std::string_view kZoom2Caption = "Zoom2 (%)";
inline constexpr std::string_view kRandomZoomCaption = "Random Zoom";

inline constexpr std::string_view kMainTabCaption = "Main";
inline constexpr std::string_view kManualTabCaption = "Manual";
inline constexpr std::string_view kOtherTabCaption = "Other";

// The open-file dialog's one filter.
inline constexpr std::string_view kPhotoFilterName = "Image file (jpeg)";
inline constexpr std::string_view kPhotoFilterPattern = "*.jpg";

// What the fields hold when the window opens.
inline constexpr std::string_view kDefaultDelay = "10";
inline constexpr std::string_view kDefaultZoom1 = "110";
inline constexpr std::string_view kDefaultZoom2 = "200";

}  // namespace merovane::form
