// Channel-order selector of a sound track; only six-channel tracks look at it.
#pragma once

enum ZAudioMapping : int {
  // Six channels in the order L R C LFE Ls Rs (also the choice for any other value).
  ZAUDIO_MAPPING_DEFAULT = 0,
  ZAUDIO_MAPPING_UNUSED_1 = 1,
  // Six channels in the order L R Ls Rs C LFE.
  ZAUDIO_MAPPING_L_R_LS_RS_C_LFE = 2,
  // Six channels in the order L C R Ls Rs LFE.
  ZAUDIO_MAPPING_L_C_R_LS_RS_LFE = 3,
};
