// Remembered authentications: an item keeps the settings of a finished
// authentication together with the address it was made for.
#pragma once

#include "http/IdAuthentication.h"
#include "platform/Classes.h"
#include "text/IdURI.h"

class TIdAuthenticationItem : public TCollectionItem {
public:
  explicit TIdAuthenticationItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

  TIdURI Address;
  TStringList Settings;
};

// A collection of TIdAuthenticationItem owned by AOwner (which may be null).
class TIdAuthenticationCollection : public TOwnedCollection {
public:
  explicit TIdAuthenticationCollection(TPersistent* AOwner);

  TIdAuthenticationItem* ItemAt(int AIndex) const { return CheckedCast<TIdAuthenticationItem>(Items(AIndex)); }
};

// Adds an item to AItems for AAuth made at AURI: the address without user
// information and fragment, and a copy of the authentication's settings.
// Raises EIdURIException when AURI has no scheme or no host, and EInvalidCast
// when AItems does not hold TIdAuthenticationItem; AItems is then unchanged.
TIdAuthenticationItem* RememberAuthentication(TCollection& AItems, const TIdAuthentication& AAuth, const TIdURI& AURI);
