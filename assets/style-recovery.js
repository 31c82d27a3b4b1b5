// Loaded by the entry page after its styles: when they did not apply (a style sheet that
// failed to load, say), readable defaults take their place.
(function () {
  var marker = getComputedStyle(document.documentElement).getPropertyValue('--yeru-styled');
  if (marker && marker.trim() !== '') return;
  var fallback = document.createElement('style');
  fallback.textContent =
    'body{margin:2rem;font-family:sans-serif;line-height:1.5;background:#FBFAF5;color:#222}' +
    'img{max-width:96px;height:auto}';
  document.head.appendChild(fallback);
})();
