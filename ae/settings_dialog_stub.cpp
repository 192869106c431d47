// Stand-in for the settings dialog until it is built: acts as if the user pressed Cancel.
#include "ae/settings_dialog.h"

A_Err My_UserOptionsDialog(AEIO_InData*, AEIO_OutSpecH, const PF_EffectWorld*,
                           A_Boolean* user_interacted0) {
  if (user_interacted0) *user_interacted0 = false;
  return A_Err_NONE;
}
