// SPDX-License-Identifier: LGPL-2.1-or-later
// Resource ids of ClipweaveTest: dialogs, strings, the icon and the controls.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_CLIPWEAVETEST_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_ADDFILES 129
#define IDD_COMBINEFILES 131

#define IDM_ABOUTBOX 0x0010

// Main dialog
#define IDC_BROWSE 1001
#define IDC_ADD 1005
#define IDC_DELETE 1006
#define IDC_FILE_LIST 1007
#define IDC_PREVIEW 1008
#define IDC_TO_AVI 1009
#define IDC_OUTPUT_FILE 1011
#define IDC_SHOW_XML 1013
#define IDC_COMBINE 1014

// Interval dialog
#define IDC_START_TIME 1004
#define IDC_END_TIME 1005

// Progress dialog
#define IDC_ELAPSED_TIME 1015
#define IDC_VIDEO_FRAMES 1016
#define IDC_MEDIA_TIME 1017
#define IDC_AUDIO_BYTES 1018
#define IDC_PROGRESS 1019
#define IDC_PREVIEW_AREA 1021
#define IDC_MESSAGES 1023
#define IDC_REPEAT 1026
