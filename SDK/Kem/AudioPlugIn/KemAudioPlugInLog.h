// The log categories of the audio codec plug-ins (registered by KemAudioPlugInInitialize).
#pragma once

int KemOpusDecoderPlugInLogCategory();
int KemOpusEncoderPlugInLogCategory();
int KemSpeexDecoderPlugInLogCategory();
int KemSpeexEncoderPlugInLogCategory();
int KemOpusPlugInLogCategory();
int KemSpeexPlugInLogCategory();
int KemRedPlugInLogCategory();
int KemRedEncoderPlugInLogCategory();
int KemRedDecoderPlugInLogCategory();
