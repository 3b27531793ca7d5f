#include "http/IdAuthenticationManager.h"

#include <memory>

TIdAuthenticationCollection::TIdAuthenticationCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, [](TCollection* ACollection) -> TCollectionItem* {
        return new TIdAuthenticationItem(ACollection);
      }) {}

TIdAuthenticationItem* RememberAuthentication(TCollection& AItems, const TIdAuthentication& AAuth, const TIdURI& AURI) {
  // Composing can fail, so it runs before the collection grows.
  const std::string address = AURI.FullText();
  // Freed again, and thereby taken out of the collection, if it is of the
  // wrong class.
  std::unique_ptr<TCollectionItem> added(AItems.Add());
  auto* item = CheckedCast<TIdAuthenticationItem>(added.get());
  item->Address.SetFullText(address);
  item->Settings.Assign(&AAuth.Settings);
  added.release();
  return item;
}
