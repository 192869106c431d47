// The settings dialog's callback: lets the user edit the output's options record.
#pragma once

#include "platform/ae_sdk/AE_IO.h"

// Sets *user_interacted0 when the user confirmed new settings; returns the host status.
A_Err My_UserOptionsDialog(AEIO_InData* basic_dataP, AEIO_OutSpecH outH,
                           const PF_EffectWorld* sample0, A_Boolean* user_interacted0);
