/* QVConfig: the build's outside settings, in one place.
   Every value may be empty; the page then works without the thing it names.
     relayHost    default relay host (example link of the add sheet); empty = the page's own host
     website      the product website's host name (install-kit data-site)
     installKit   address of the maker's install-kit script (offers "Install app" on the home page)
     iconSVG      address of the maker's SVG page icon
     tokensCSS    address of the maker's shared design-token stylesheet (cached by the offline worker)
   Loaded by the page before the other scripts and by the offline worker (importScripts). */
var QVConfig = (function () {
  'use strict';
  var cfg = {
    relayHost: '',
    website: '',
    installKit: '',
    iconSVG: '',
    tokensCSS: ''
  };

  // The page's head carries these only when they are configured.
  if (typeof document !== 'undefined' && document.head && document.createElement) {
    if (cfg.iconSVG) {
      var link = document.createElement('link');
      link.rel = 'icon';
      link.type = 'image/svg+xml';
      link.href = cfg.iconSVG;
      document.head.appendChild(link);
    }
    if (cfg.installKit) {
      var s = document.createElement('script');
      s.src = cfg.installKit;
      s.defer = true;
      s.setAttribute('data-mode', 'manual');
      s.setAttribute('data-app-name', 'Quorvel');
      s.setAttribute('data-site', cfg.website);
      s.setAttribute('data-theme', 'dark');
      s.setAttribute('data-accent', '#9dae50');
      document.head.appendChild(s);
    }
  }
  return cfg;
})();
