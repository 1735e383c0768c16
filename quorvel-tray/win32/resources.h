#pragma once
// Embedded tray icon images (RCDATA), by source size.
#define QV_RES_ICON16 116
#define QV_RES_ICON24 124
#define QV_RES_ICON32 132
#define QV_RES_ICON48 148
#define QV_RES_ICON64 164
