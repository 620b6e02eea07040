// The recorder's page script. It runs in the isolated world "norva-recorder" of every page of a
// recording, watches the person's trusted clicks, typing, choices and keys, and reports each as
// a small JSON message through the binding __norvaRecord. Elements are numbered from 1; the
// engine asks for a numbered element back with window.__norvaPick(n). A typed password never
// leaves the page: its field is reported as "secret" with no value.
(() => {
  if (window.__norvaRecorder) return;
  window.__norvaRecorder = true;

  const MAX_KEPT = 500;
  const byNumber = new Map();
  const numbers = new WeakMap();
  let next = 1;

  const numberOf = (element) => {
    const known = numbers.get(element);
    if (known !== undefined && byNumber.get(known) === element) return known;
    const n = next++;
    numbers.set(element, n);
    byNumber.set(n, element);
    if (byNumber.size > MAX_KEPT) byNumber.delete(byNumber.keys().next().value);
    return n;
  };
  window.__norvaPick = (n) => byNumber.get(n) ?? null;

  const send = (message) => {
    try {
      window.__norvaRecord(JSON.stringify(message));
    } catch (e) {
      // The binding is gone (the recording stopped); nothing to report to.
    }
  };

  const ROLES = new Set(['button', 'link', 'checkbox', 'radio', 'tab', 'menuitem',
    'menuitemcheckbox', 'menuitemradio', 'option', 'combobox', 'switch', 'treeitem', 'gridcell',
    'listbox']);
  const NOT_TYPING = new Set(['button', 'submit', 'reset', 'checkbox', 'radio', 'image', 'file',
    'range', 'color']);

  const isTypingField = (element) => {
    const tag = element.tagName.toLowerCase();
    if (tag === 'textarea') return true;
    if (tag !== 'input') return false;
    return !NOT_TYPING.has((element.getAttribute('type') || 'text').toLowerCase());
  };
  const isInteractive = (element) => {
    const tag = element.tagName.toLowerCase();
    if (tag === 'a') return element.hasAttribute('href');
    if (['button', 'input', 'select', 'textarea', 'summary', 'option'].includes(tag)) return true;
    return ROLES.has((element.getAttribute('role') || '').trim());
  };
  const clickTarget = (event) => {
    if (!event.isTrusted || !(event.target instanceof Element)) return null;
    let element = event.target;
    while (element && !isInteractive(element)) element = element.parentElement;
    if (!element || isTypingField(element)) return null;
    if (element.tagName.toLowerCase() === 'select') return null;
    return element;
  };
  const collapse = (text) => (text || '').replace(/\s+/g, ' ').trim();
  const hint = (element) => {
    const candidates = [element.getAttribute('aria-label'), element.innerText, element.value,
      element.getAttribute('title')];
    let text = '';
    for (const candidate of candidates) {
      const collapsed = typeof candidate === 'string' ? collapse(candidate) : '';
      if (collapsed) { text = collapsed; break; }
    }
    return {
      tag: element.tagName.toLowerCase(),
      role: element.getAttribute('role') || '',
      type: (element.getAttribute('type') || '').toLowerCase(),
      text: text.slice(0, 200),
    };
  };
  // The value last reported for a field, so that the change event that follows Enter does not
  // report it a second time; any typing forgets it.
  const committed = new WeakMap();
  const commit = (field) => {
    if (committed.get(field) === field.value) return;
    committed.set(field, field.value);
    if ((field.getAttribute('type') || '').toLowerCase() === 'password') {
      send({ kind: 'secret', id: numberOf(field) });
      return;
    }
    send({ kind: 'fill', id: numberOf(field), value: field.value, hint: hint(field) });
  };

  document.addEventListener('input', (event) => {
    if (event.target instanceof Element) committed.delete(event.target);
  }, true);

  document.addEventListener('pointerdown', (event) => {
    if (!event.isPrimary || event.button !== 0) return;
    const target = clickTarget(event);
    if (target) send({ kind: 'press_target', id: numberOf(target) });
  }, true);

  document.addEventListener('click', (event) => {
    const target = clickTarget(event);
    if (target) send({ kind: 'click', id: numberOf(target), hint: hint(target) });
  }, true);

  document.addEventListener('change', (event) => {
    if (!event.isTrusted || !(event.target instanceof Element)) return;
    const element = event.target;
    if (element.tagName.toLowerCase() === 'select') {
      const chosen = element.selectedOptions[0];
      const option = chosen ? collapse(chosen.label || chosen.text) : '';
      send({ kind: 'select', id: numberOf(element), option, hint: hint(element) });
    } else if (isTypingField(element)) {
      commit(element);
    }
  }, true);

  document.addEventListener('keydown', (event) => {
    if (!event.isTrusted || (event.key !== 'Enter' && event.key !== 'Escape')) return;
    const element = event.target instanceof Element ? event.target : null;
    const typing = element !== null && isTypingField(element) &&
      element.tagName.toLowerCase() !== 'textarea';
    if (event.key === 'Enter' && typing) commit(element);
    if (event.key === 'Escape' || typing) send({ kind: 'press', key: event.key });
  }, true);
})();
