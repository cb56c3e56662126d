// Identifiers shared by the resource script and the code.
#pragma once

#define IDM_ABOUT          0x0010  // system-menu command; low four bits are the system's
#define IDM_CONVERGE       0x0020  // system-menu command, the converge item
#define IDM_SAVE           0x0030  // system-menu command, "save as"
#define IDM_COPY           0x0040  // system-menu command, the copy to the clipboard
#define IDD_ABOUTBOX       100
#define IDS_ABOUTBOX       101
#define IDD_RENDER_DIALOG  102
#define IDS_CONVERGE       103
#define IDS_SAVE           104
#define IDS_COPY           105
#define IDR_MAINFRAME      128
#define IDC_RENDER         1000
