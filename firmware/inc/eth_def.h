// Link modes of the Ethernet PHY.
#pragma once

enum : unsigned char {
  PHY_MODE_10BaseT_HDn = 0,
  PHY_MODE_10BaseT_FDn = 1,
  PHY_MODE_100BaseT_HDn = 2,
  PHY_MODE_100BaseT_FDn = 3,
  PHY_MODE_100BaseT_HD = 4,
  PHY_MODE_TRANSLATOR = 5,
  PHY_MODE_LOW_CONS = 6,
  PHY_MODE_AUTO = 7,
  PHY_MODE_CNT = 8,
};
