// Small builders for elements whose content is text (never markup).

// An element with an optional class and text.
export function el(doc, tag, cls, text) {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = String(text);
  return e;
}

// An option of a drop-down.
export function option(doc, value, label, selected) {
  const o = doc.createElement('option');
  o.value = value == null ? '' : String(value);
  o.textContent = String(label);
  if (selected) o.selected = true;
  return o;
}
