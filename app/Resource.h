// Control and resource numbers of dialog template 102.
#pragma once

namespace ostra::app {

constexpr int IDD_PELLAN_DIALOG = 102;
constexpr int IDR_MAINFRAME = 147;

constexpr int IDC_OPEN = 1000;             // "Open"
constexpr int IDC_FILE_NAME = 1001;        // file box
constexpr int IDC_START_DOWNLOAD = 1002;   // "Start Download"
constexpr int IDC_PROGRESS = 1003;
constexpr int IDC_DEV_UI = 1006;
constexpr int IDC_DEV_GPS = 1007;
constexpr int IDC_DEV_DB = 1008;
constexpr int IDC_FILE_UI = 1009;
constexpr int IDC_FILE_DB = 1010;
constexpr int IDC_DEV_DSP = 1011;
constexpr int IDC_DEV_MODEL = 1012;
constexpr int IDC_CLOSE = 1013;            // "Close"
constexpr int IDC_GROUP_FILE = 1014;
constexpr int IDC_GROUP_CURRENT = 1015;
constexpr int IDC_FILE_MODEL = 1016;
constexpr int IDC_FILE_GPS = 1019;
constexpr int IDC_FILE_DSP = 1020;
constexpr int IDC_GROUP_DOWNLOAD = 1021;
constexpr int IDC_GROUP_STATUS = 1022;
constexpr int IDC_CONNECTION = 1023;       // "Connected!" / "Disconnected!" / "Searching...."
constexpr int IDC_LABEL_MODEL_DEV = 1024;
constexpr int IDC_LABEL_VER_DEV = 1025;
constexpr int IDC_LABEL_MODEL_FILE = 1028;
constexpr int IDC_LABEL_VER_FILE = 1029;
constexpr int IDC_READ_VERSION = 1032;     // "Read Version"
constexpr int IDC_AUTO_CONNECT = 1033;     // "auto connect"
constexpr int IDC_RECOVERY = 1034;         // "Recovery Mode"
constexpr int IDC_STATUS_LINE = -1;        // status line under the progress bar

}  // namespace ostra::app
