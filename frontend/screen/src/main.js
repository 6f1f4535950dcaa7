import m from 'mithril'
import './style.css'

// The screen application's shell: the views of each screen kind mount here.
const Shell = {
  view: () => m('main.screen', { 'data-app': 'screen' }, m('h1', 'Quorel')),
}

m.route.prefix = ''
m.route(document.getElementById('app'), '/', { '/:path...': Shell })
