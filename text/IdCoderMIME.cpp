/*
 * Sets both base coders up for base64, each with its table and "=".
 */
#include "text/IdCoderMIME.h"

TIdEncoderMIME::TIdEncoderMIME(TComponent* AOwner) : TIdEncoder3to4(AOwner) {
  CodingTable = Base64Alphabet;
  FillChar = '=';
}

TIdDecoderMIME::TIdDecoderMIME(TComponent* AOwner) : TIdDecoder4to3(AOwner) {
  ReverseTable = Base64ReverseTable;
  FillChar = '=';
}
