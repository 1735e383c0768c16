/* QVIcon: our fifteen line icons on a 24×24 grid, stroked in the current text colour. */
var QVIcon = (function () {
  'use strict';
  var P = {
    cursor: '<path d="M5 3.5l13.5 7.2-6 1.6-2.8 5.9z"/><path d="M12.6 12.4l4.6 5.1"/>',
    keyboard: '<rect x="2.5" y="6" width="19" height="12.5" rx="2.5"/>' +
      '<path d="M6.5 9.8h.01M9.5 9.8h.01M12.5 9.8h.01M15.5 9.8h.01M18 9.8h.01M7.5 12.6h.01M10.5 12.6h.01M13.5 12.6h.01M16.5 12.6h.01"/>' +
      '<path d="M8 15.5h8"/>',
    sliders: '<path d="M4 6h16M4 12h16M4 18h16"/><circle cx="9" cy="6" r="2" fill="currentColor"/>' +
      '<circle cx="15" cy="12" r="2" fill="currentColor"/><circle cx="7" cy="18" r="2" fill="currentColor"/>',
    vol: '<path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z"/><path d="M15.5 9a4.2 4.2 0 0 1 0 6"/><path d="M18.3 6.3a8 8 0 0 1 0 11.4"/>',
    voldown: '<path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z"/><path d="M15.5 9a4.2 4.2 0 0 1 0 6"/>',
    mute: '<path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z"/><path d="M15.5 9.5l5 5M20.5 9.5l-5 5"/>',
    play: '<path d="M7.5 5.2v13.6L19 12z"/>',
    prev: '<path d="M6 5.5v13"/><path d="M18.5 5.8v12.4L9 12z"/>',
    next: '<path d="M18 5.5v13"/><path d="M5.5 5.8v12.4L15 12z"/>',
    lock: '<rect x="5" y="10.5" width="14" height="10" rx="2"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/><path d="M12 14.5v2.2"/>',
    warn: '<path d="M12 3.8L2.8 19.5h18.4z"/><path d="M12 9.5v4.8"/><path d="M12 17.2h.01"/>',
    plug: '<path d="M9 2.8v4.4M15 2.8v4.4"/><path d="M6.5 7.2h11v3.3a5.5 5.5 0 0 1-11 0z"/><path d="M12 16v5.2"/>',
    monitor: '<rect x="2.8" y="4" width="18.4" height="12.5" rx="1.8"/><path d="M12 16.5v3.5M8 20.5h8"/>',
    sun: '<circle cx="12" cy="12" r="4"/><path d="M12 2.5v2.3M12 19.2v2.3M2.5 12h2.3M19.2 12h2.3M5.3 5.3l1.6 1.6M17.1 17.1l1.6 1.6M5.3 18.7l1.6-1.6M17.1 6.9l1.6-1.6"/>',
    sundim: '<circle cx="12" cy="12" r="4"/><g fill="currentColor" stroke="none"><circle cx="12" cy="4.6" r="1.1"/>' +
      '<circle cx="12" cy="19.4" r="1.1"/><circle cx="4.6" cy="12" r="1.1"/><circle cx="19.4" cy="12" r="1.1"/>' +
      '<circle cx="6.8" cy="6.8" r="1.1"/><circle cx="17.2" cy="17.2" r="1.1"/><circle cx="6.8" cy="17.2" r="1.1"/><circle cx="17.2" cy="6.8" r="1.1"/></g>'
  };

  function svg(name, stroke) {
    var body = Object.prototype.hasOwnProperty.call(P, name) ? P[name] : '';
    var w = (typeof stroke === 'number' && stroke > 0) ? stroke : 1.7;
    return '<svg viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="currentColor" stroke-width="' + w +
      '" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' + body + '</svg>';
  }

  function hydrate(root) {
    if (typeof document === 'undefined') return;
    var scope = root || document;
    if (!scope.querySelectorAll) return;
    var els = scope.querySelectorAll('[data-ico]');
    for (var i = 0; i < els.length; i++) {
      var sw = parseFloat(els[i].getAttribute('data-ico-w'));
      els[i].innerHTML = svg(els[i].getAttribute('data-ico'), isNaN(sw) ? undefined : sw);
    }
  }

  hydrate();
  return { svg: svg, hydrate: hydrate, names: Object.keys(P) };
})();
