// Identifiers shared by the resource script and the code.
#pragma once

#define IDM_ABOUT          0x0010  // system-menu command; low four bits are the system's
#define IDM_CONVERGE       0x0020  // system-menu command, the converge item
#define IDD_ABOUTBOX       100
#define IDS_ABOUTBOX       101
#define IDD_RENDER_DIALOG  102
#define IDS_CONVERGE       103
#define IDR_MAINFRAME      128
#define IDC_RENDER         1000
